# The bridge edition of the encoder libraries, ready to be copied beside the program:
# build/bin/bridge/ holds libIC32.so, libRFL32.so and libProject2.so that forward
# every call, the libEncoderBridge.so they share, encoder-host.exe, and maker/ with
# the simulated encoder built as the maker's 32-bit Windows DLLs.
set(_bridge ${CMAKE_CURRENT_LIST_DIR}/bridge)

# What the bridge does on Linux: its settings and log, the Wine prefix, the host process
# and the protocol, the kernel probe, the reader of Windows DLLs. The shared library, the
# self-check and the tests are made of it.
add_library(encoder_bridge_core STATIC
  ${_bridge}/BridgeLog.cpp
  ${_bridge}/BridgeProcess.cpp
  ${_bridge}/BridgeProtocol.cpp
  ${_bridge}/BridgeSettings.cpp
  ${_bridge}/HostProcess.cpp
  ${_bridge}/KernelProbe.cpp
  ${_bridge}/PeImage.cpp
  ${_bridge}/WinePrefix.cpp
)
target_include_directories(encoder_bridge_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoder_bridge_core PUBLIC doorlock_platform Threads::Threads)
target_compile_options(encoder_bridge_core PRIVATE -fno-gnu-unique)
set_target_properties(encoder_bridge_core PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# The shared part of the three libraries. What it takes from the static libraries stays
# hidden in it.
add_library(encoder_bridge SHARED ${_bridge}/EncoderBridge.cpp)
target_include_directories(encoder_bridge PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoder_bridge PRIVATE encoder_bridge_core ${CMAKE_DL_LIBS})
# A unique symbol would keep the library loaded after the program lets it go, and with
# it the host it started.
target_compile_options(encoder_bridge PRIVATE -fno-gnu-unique)
target_link_options(encoder_bridge PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
set_target_properties(encoder_bridge PROPERTIES
  OUTPUT_NAME EncoderBridge
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${DOORLOCK_BRIDGE_DIR})

# The installer's self-check, in the bridge folder.
add_executable(encoder-bridge-check ${_bridge}/BridgeCheck.cpp)
target_link_libraries(encoder-bridge-check PRIVATE encoder_bridge_core)
set_target_properties(encoder-bridge-check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DOORLOCK_BRIDGE_DIR})

foreach(_library IC32 RFL32 Project2)
  add_library(encoder_bridge_${_library} SHARED ${_bridge}/Bridge${_library}.cpp)
  target_link_libraries(encoder_bridge_${_library} PRIVATE encoder_bridge)
  target_link_options(encoder_bridge_${_library} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  # libEncoderBridge.so is found beside them, wherever the folder is copied.
  set_target_properties(encoder_bridge_${_library} PROPERTIES
    OUTPUT_NAME ${_library}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN"
    LIBRARY_OUTPUT_DIRECTORY ${DOORLOCK_BRIDGE_DIR})
endforeach()

# A Windows build of its own, cross-compiled with MinGW-w64 for ARCH (i686 or x86_64)
# in Release, built again only when one of SOURCES changes; ARGS are its further
# cache settings.
function(doorlock_add_windows_build name)
  cmake_parse_arguments(PARSE_ARGV 1 W "" "ARCH;SOURCE_DIR;BINARY_DIR" "SOURCES;ARGS")
  include(ExternalProject)
  ExternalProject_Add(${name}
    SOURCE_DIR ${W_SOURCE_DIR}
    BINARY_DIR ${W_BINARY_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/encoders/bridge/windows/mingw-${W_ARCH}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DDOORLOCK_WERROR=${DOORLOCK_WERROR}
      # The Linux build's flags from the environment (a package build's hardening) are
      # not the Windows compiler's.
      -DCMAKE_C_FLAGS=
      -DCMAKE_CXX_FLAGS=
      -DCMAKE_EXE_LINKER_FLAGS=
      -DCMAKE_SHARED_LINKER_FLAGS=
      ${W_ARGS}
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD OFF)
  ExternalProject_Add_StepDependencies(${name} build ${W_SOURCES})
endfunction()

# The Windows half.
find_program(DOORLOCK_MINGW_CXX i686-w64-mingw32-g++ REQUIRED)
file(GLOB _windows_sources CONFIGURE_DEPENDS
  ${_bridge}/windows/*
  ${_bridge}/BridgeProtocol.*
  ${_bridge}/BridgeFunctions.h
  ${CMAKE_SOURCE_DIR}/encoders/*.h
  ${CMAKE_SOURCE_DIR}/encoders/simulator/*
  ${CMAKE_SOURCE_DIR}/platform/*.h
  ${CMAKE_SOURCE_DIR}/platform/IniFile.cpp
  ${CMAKE_SOURCE_DIR}/platform/StrUtils.cpp)
doorlock_add_windows_build(encoder_bridge_windows
  ARCH i686
  SOURCE_DIR ${_bridge}/windows
  BINARY_DIR ${CMAKE_BINARY_DIR}/bridge-windows
  SOURCES ${_windows_sources}
  ARGS
    -DDOORLOCK_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DBRIDGE_OUTPUT_DIR=${DOORLOCK_BRIDGE_DIR}
    -DRECORDING_OUTPUT_DIR=${DOORLOCK_RECORDING_DLL_DIR})

add_custom_target(encoder_bridge_folder ALL DEPENDS
  encoder_bridge encoder_bridge_IC32 encoder_bridge_RFL32 encoder_bridge_Project2
  encoder-bridge-check encoder_bridge_windows)
