# Use ccache when it is installed. Paths are hashed relative to the parent of
# the source tree, so several checkouts of the project share one cache.
find_program(QUORVI_CCACHE ccache)
if(QUORVI_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    get_filename_component(_quorvi_base "${CMAKE_SOURCE_DIR}/.." ABSOLUTE)
    set(_launcher "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${_quorvi_base};CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=pch_defines,time_macros;${QUORVI_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER   "${_launcher}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${_launcher}")
endif()
