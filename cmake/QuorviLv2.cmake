# The LV2 client our bundles carry: Debian's JUCE 7.0.5 LV2 client with the
# fixes in patches/juce-lv2-client.patch, compiled into each LV2 target in
# place of the module's own unit. The patch is applied at configure time to a
# copy in the build tree; /usr/share/juce is never touched.
find_program(QUORVI_PATCH_PROGRAM patch REQUIRED)

get_target_property(_quorvi_modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
set(_quorvi_client_dir "${_quorvi_modules}/juce_audio_plugin_client")
set(QUORVI_LV2_CLIENT_UNIT "${_quorvi_client_dir}/juce_audio_plugin_client_LV2.cpp")

set(_quorvi_lv2_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce-lv2-client.patch")
set(_quorvi_lv2_work "${CMAKE_BINARY_DIR}/quorvi_lv2_client/work")
set(QUORVI_LV2_CLIENT_SOURCE "${CMAKE_BINARY_DIR}/quorvi_lv2_client/juce_LV2_Client.cpp")

file(REMOVE_RECURSE "${_quorvi_lv2_work}")
file(MAKE_DIRECTORY "${_quorvi_lv2_work}/LV2")
file(COPY "${_quorvi_client_dir}/LV2/juce_LV2_Client.cpp" DESTINATION "${_quorvi_lv2_work}/LV2")
execute_process(
    COMMAND "${QUORVI_PATCH_PROGRAM}" --batch --quiet --no-backup-if-mismatch -p1 -i "${_quorvi_lv2_patch}"
    WORKING_DIRECTORY "${_quorvi_lv2_work}"
    RESULT_VARIABLE _quorvi_patch_result
    OUTPUT_VARIABLE _quorvi_patch_output
    ERROR_VARIABLE _quorvi_patch_output)
if(NOT _quorvi_patch_result EQUAL 0)
    message(FATAL_ERROR "patches/juce-lv2-client.patch does not apply to "
        "${_quorvi_client_dir}/LV2/juce_LV2_Client.cpp (JUCE ${JUCE_VERSION}):\n${_quorvi_patch_output}")
endif()
# Written only when its text changes, so a reconfigure rebuilds no LV2 target.
configure_file("${_quorvi_lv2_work}/LV2/juce_LV2_Client.cpp" "${QUORVI_LV2_CLIENT_SOURCE}" COPYONLY)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quorvi_lv2_patch}")

# quorvi_carry_lv2_client(<target> <lv2 class> <homepage> <e-mail>): <target>_LV2
# compiles the patched client, which names the plug-in's class (e.g.
# lv2:DelayPlugin) and its maker's homepage and address in its description.
# They are given to the LV2 target alone, so no other unit rebuilds for them.
function(quorvi_carry_lv2_client target lv2_class homepage email)
    set_source_files_properties("${QUORVI_LV2_CLIENT_UNIT}"
        TARGET_DIRECTORY ${target}_LV2 PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources(${target}_LV2 PRIVATE "${QUORVI_LV2_CLIENT_SOURCE}")
    target_compile_definitions(${target}_LV2 PRIVATE
        "QUORVI_LV2_CLASS=\"${lv2_class}\""
        "QUORVI_LV2_HOMEPAGE=\"${homepage}\""
        "QUORVI_LV2_EMAIL=\"${email}\"")
endfunction()
