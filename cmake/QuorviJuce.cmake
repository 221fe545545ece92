# JUCE is Debian's juce-modules-source. Its modules are compiled exactly once,
# into quorvi_juce, which the kits, every plug-in, the tools and the tests link.
# Plug-in targets then compile only their own code and JUCE's thin format
# wrappers, so adding a product never rebuilds JUCE.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUORVI_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
# The kit's FFT (ndsp::RealFft): Debian's FFTW, single precision, GPL-2+.
pkg_check_modules(QUORVI_FFTW REQUIRED IMPORTED_TARGET fftw3f)
find_library(QUORVI_FFTW_THREADS fftw3f_threads REQUIRED HINTS ${QUORVI_FFTW_LIBRARY_DIRS})

add_library(quorvi_juce STATIC)

target_link_libraries(quorvi_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_audio_devices
        juce::juce_dsp
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        PkgConfig::QUORVI_CODECS)

target_compile_definitions(quorvi_juce
    PUBLIC
        # Debian strips JUCE's bundled codecs and image libraries: use the system ones.
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        # Songs dropped on the instrument are often MP3s (JUCE's own decoder).
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_WEB_BROWSER=0
        # JUCE's network code alone is built with curl (below); every other
        # unit keeps this value, so enabling it rebuilt none of them.
        JUCE_USE_CURL=0
        # Off for the effects, which take no MIDI: the emulation would add 2080
        # "MIDI CC" parameters to their lists. The products that take MIDI turn
        # it on in their own VST3 wrapper (QuorviPlugin.cmake).
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
        # Debian ships no VST2 headers, and no product replaces a VST2 plug-in.
        JUCE_VST3_CAN_REPLACE_VST2=0
        # The render tool and the hosting tests load the built bundles.
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        # Re-export what the modules' interface targets set privately (module
        # availability flags, include paths), so consumers see the same JUCE.
        $<TARGET_PROPERTY:quorvi_juce,COMPILE_DEFINITIONS>)

# URL streams through libcurl: JUCE's own fallback client speaks plain HTTP
# only and takes any HTTP status as success. The instrument's model download
# needs TLS and the status. The macro only matters inside juce_core.cpp.
find_library(QUORVI_CURL curl REQUIRED)
get_target_property(juce_core_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties("${juce_core_dir}/juce_core/juce_core.cpp"
    TARGET_DIRECTORY quorvi_juce
    PROPERTIES COMPILE_OPTIONS "-UJUCE_USE_CURL;-DJUCE_USE_CURL=1")
target_link_libraries(quorvi_juce PRIVATE ${QUORVI_CURL})

target_include_directories(quorvi_juce
    INTERFACE $<TARGET_PROPERTY:quorvi_juce,INCLUDE_DIRECTORIES>)

set_target_properties(quorvi_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
