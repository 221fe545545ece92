# quorvi_add_plugin(<target>
#     PRODUCT_NAME <name>        e.g. "Brackwell" or "Quorvi Tollen"
#     PLUGIN_CODE <4 chars>      distinct per product
#     AU_EXPORT_PREFIX <prefix>  e.g. BrackwellAU, Quorvi_TollenAU
#     [IS_SYNTH] [NEEDS_MIDI_INPUT]
#     [PRESETS_NAMESPACE <ns>]  namespace of presets::all(), declared in the folder's Presets.h
#     LV2_CLASS <class>          e.g. lv2:DelayPlugin (lv2:InstrumentPlugin for a synth)
#     SOURCES <files...>)
#
# Builds VST3, LV2 and Standalone on Linux (AU, VST3 and Standalone on macOS)
# from one shared-code library <target>, which also links quorvi_juce, ndsp and
# nui. Tests link <target> directly, so they run the very code the bundles hold.
# With PRESETS_NAMESPACE the factory presets are also written as preset files
# to <artefacts>/<config>/Presets, where the render tool finds them by name.
set(QUORVI_COMPANY "Quorvi")
set(QUORVI_MANUFACTURER_CODE "Qrvi")
set(QUORVI_LV2_URI_BASE "https://quorvi.audio/plugins")
set(QUORVI_WEBSITE "https://quorvi.audio")
set(QUORVI_EMAIL "support@quorvi.audio")
set(QUORVI_EXPORTS_DIR "${CMAKE_CURRENT_LIST_DIR}/exports")

# The Standalone apps reach JACK (and PipeWire's JACK) beside ALSA. JUCE's
# audio devices are compiled once, in quorvi_juce, so that one unit takes the
# flag; JUCE opens libjack at run time, so nothing links against it. Each app
# names its JACK client after itself (JUCE would call every one "JUCEJack").
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    get_target_property(_quorvi_devices_dir juce::juce_audio_devices INTERFACE_JUCE_MODULE_PATH)
    set_source_files_properties("${_quorvi_devices_dir}/juce_audio_devices/juce_audio_devices.cpp"
        TARGET_DIRECTORY quorvi_juce
        PROPERTIES COMPILE_OPTIONS
            "-DJUCE_JACK=1;-DJUCE_JACK_CLIENT_NAME=juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileName().toRawUTF8()")
endif()

function(quorvi_add_plugin target)
    cmake_parse_arguments(ARG "IS_SYNTH;NEEDS_MIDI_INPUT"
        "PRODUCT_NAME;PLUGIN_CODE;AU_EXPORT_PREFIX;PRESETS_NAMESPACE;LV2_CLASS" "SOURCES" ${ARGN})

    string(LENGTH "${ARG_PLUGIN_CODE}" code_length)
    if(NOT code_length EQUAL 4)
        message(FATAL_ERROR "${target}: PLUGIN_CODE must have four characters")
    endif()
    if(NOT ARG_LV2_CLASS MATCHES "^lv2:[A-Za-z]+Plugin$")
        message(FATAL_ERROR "${target}: LV2_CLASS must name an LV2 plug-in class, e.g. lv2:DelayPlugin")
    endif()
    get_property(used_codes GLOBAL PROPERTY QUORVI_PLUGIN_CODES)
    if(ARG_PLUGIN_CODE IN_LIST used_codes)
        message(FATAL_ERROR "${target}: PLUGIN_CODE ${ARG_PLUGIN_CODE} is already used")
    endif()
    set_property(GLOBAL APPEND PROPERTY QUORVI_PLUGIN_CODES "${ARG_PLUGIN_CODE}")

    if(APPLE)
        set(formats AU VST3 Standalone)
    else()
        set(formats VST3 LV2 Standalone)
    endif()

    set(is_synth FALSE)
    if(ARG_IS_SYNTH)
        set(is_synth TRUE)
    endif()
    set(midi_in FALSE)
    if(ARG_IS_SYNTH OR ARG_NEEDS_MIDI_INPUT)
        set(midi_in TRUE)
    endif()

    string(TOLOWER "${target}" lower)
    set(lv2_uri "${QUORVI_LV2_URI_BASE}/${lower}")
    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "${QUORVI_COMPANY}"
        BUNDLE_ID "audio.quorvi.${lower}"
        PLUGIN_MANUFACTURER_CODE "${QUORVI_MANUFACTURER_CODE}"
        PLUGIN_CODE "${ARG_PLUGIN_CODE}"
        FORMATS ${formats}
        IS_SYNTH ${is_synth}
        NEEDS_MIDI_INPUT ${midi_in}
        NEEDS_MIDI_OUTPUT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        AU_EXPORT_PREFIX "${ARG_AU_EXPORT_PREFIX}"
        LV2URI "${lv2_uri}"
        COPY_PLUGIN_AFTER_BUILD FALSE)

    # Debian's JUCE falls back to the bare product name as the LV2 URI unless
    # the URI is defined before its settings check runs.
    target_compile_definitions(${target} PUBLIC "JucePlugin_LV2URI=\"${lv2_uri}\"")
    if(TARGET ${target}_LV2)
        quorvi_carry_lv2_client(${target} "${ARG_LV2_CLASS}" "${QUORVI_WEBSITE}" "${QUORVI_EMAIL}")
    endif()

    # Each bundle exports its entry points alone. By default it also exported
    # the kits' symbols and the LV2 host libraries JUCE compiles in, and the
    # UI kit's shared fonts and look-and-feel as GNU unique symbols: two of
    # our bundles in one host then shared one copy of those, and neither
    # could be unloaded.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        foreach(format VST3 LV2)
            if(TARGET ${target}_${format})
                string(TOLOWER "${format}" ext)
                set(exports "${QUORVI_EXPORTS_DIR}/${ext}.map")
                target_link_options(${target}_${format} PRIVATE "LINKER:--version-script=${exports}")
                set_property(TARGET ${target}_${format} APPEND PROPERTY LINK_DEPENDS "${exports}")
            endif()
        endforeach()
    endif()

    # VST3 carries no MIDI controllers, pitch bend or channel pressure as
    # events: hosts send them as the parameters the wrapper's MIDI mapping
    # names, which it turns back into MIDI. Those parameters sit at ids of
    # their own, beyond the product's hashed ones, so saved states and
    # automation keep their ids. Only the wrapper unit reads the macro.
    if(midi_in AND TARGET ${target}_VST3)
        target_compile_options(${target}_VST3 PRIVATE
            -UJUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS -DJUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1)
    endif()

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC quorvi_juce ndsp nui)
    set_property(GLOBAL APPEND PROPERTY QUORVI_PLUGIN_TARGETS ${target})
    set_target_properties(${target} PROPERTIES
        QUORVI_BUNDLE_DIR "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/$<CONFIG>"
        QUORVI_PRODUCT_NAME "${ARG_PRODUCT_NAME}")

    if(ARG_PRESETS_NAMESPACE)
        set(exporter ${target}_factory_presets)
        add_executable(${exporter} "${PROJECT_SOURCE_DIR}/tools/presets/ExportFactoryPresets.cpp")
        target_compile_definitions(${exporter} PRIVATE
            QUORVI_PRESETS_NAMESPACE=${ARG_PRESETS_NAMESPACE}
            "QUORVI_PRODUCT_NAME=\"${ARG_PRODUCT_NAME}\"")
        target_link_libraries(${exporter} PRIVATE ${target})
        add_custom_command(TARGET ${exporter} POST_BUILD
            COMMAND ${exporter} "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/$<CONFIG>/Presets"
            VERBATIM)
    endif()
endfunction()
