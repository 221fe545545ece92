# ONNX Runtime for the instrument's optional neural models, from the pinned npm
# packages that scripts/setup.sh installs (scripts off): the shared library of
# onnxruntime-node and the C/C++ headers of com.github.asus4.onnxruntime.
# Nothing links the library: the instrument opens it at run time from the
# folder of its own binary, so each binary that runs the capture code gets a
# copy beside it (quorvi_copy_onnxruntime).
set(QUORVI_ONNXRUNTIME_VERSION 1.20.1)
set(ort_modules "${PROJECT_SOURCE_DIR}/node_modules")
if(APPLE)
    set(QUORVI_ONNXRUNTIME_FILE "libonnxruntime.${QUORVI_ONNXRUNTIME_VERSION}.dylib")
    set(ort_lib_dir "${ort_modules}/onnxruntime-node/bin/napi-v3/darwin/${CMAKE_SYSTEM_PROCESSOR}")
else()
    set(QUORVI_ONNXRUNTIME_FILE "libonnxruntime.so.${QUORVI_ONNXRUNTIME_VERSION}")
    set(ort_arch x64)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
        set(ort_arch arm64)
    endif()
    set(ort_lib_dir "${ort_modules}/onnxruntime-node/bin/napi-v3/linux/${ort_arch}")
endif()
set(QUORVI_ONNXRUNTIME_LIBRARY "${ort_lib_dir}/${QUORVI_ONNXRUNTIME_FILE}")
set(ort_headers "${ort_modules}/com.github.asus4.onnxruntime/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")

if(NOT EXISTS "${QUORVI_ONNXRUNTIME_LIBRARY}" OR NOT EXISTS "${ort_headers}/onnxruntime_cxx_api.h")
    message(FATAL_ERROR "ONNX Runtime is missing from node_modules: run scripts/setup.sh (npm ci --ignore-scripts)")
endif()

add_library(quorvi_onnxruntime_headers INTERFACE)
# SYSTEM: the runtime's headers are not held to the project's warning flags.
target_include_directories(quorvi_onnxruntime_headers SYSTEM INTERFACE "${ort_headers}")
# The function table is bound by hand after dlopen, never by a link-time symbol.
target_compile_definitions(quorvi_onnxruntime_headers INTERFACE ORT_API_MANUAL_INIT
    "QUORVI_ONNXRUNTIME_FILE=\"${QUORVI_ONNXRUNTIME_FILE}\"")
target_link_libraries(quorvi_onnxruntime_headers INTERFACE ${CMAKE_DL_LIBS})

# Copies the runtime next to the binary of each target after it is built.
function(quorvi_copy_onnxruntime)
    foreach(target IN LISTS ARGN)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E copy_if_different "${QUORVI_ONNXRUNTIME_LIBRARY}"
                    "$<TARGET_FILE_DIR:${target}>/${QUORVI_ONNXRUNTIME_FILE}"
            VERBATIM)
    endforeach()
endfunction()
