# How the shipped binaries link, in one place so that every build (sanitizers, cross-builds for
# other architectures) makes the same choices.
#
# - The platform library carries OpenSSL's libcrypto, libuuid and SQLite (the local store's file)
#   as static archives whose symbols stay local to it: every call of ours binds to the copy we
#   built with, whatever the host process exports (Node exports its own OpenSSL, Electron
#   BoringSSL, and a host may carry its own SQLite). It exports only our own namespaces, which
#   is what the addons use of it.
# - ICU stays the system's shared library, linked by the platform library alone. Debian's static
#   ICU archives are built for executables: putil reads glibc's `__timezone` and `tzname`
#   directly, which no shared library may do. Every ICU symbol carries its major version
#   (u_strFromUTF8_72), so our calls cannot bind to a host's ICU of another version. A build that
#   has a position-independent static ICU can link it here like libcrypto.
# - Each addon exports only the two Node-API entry symbols.
# - Run paths are relative to the binary ($ORIGIN), so the shipped files load from any folder
#   they are copied to together.
# - libstdc++ and glibc stay the system's shared ones: the addons and the platform library pass
#   C++ objects and exceptions to each other, so they must share one C++ runtime.

# Only a tree with the platform library (not the tidewell package) needs its libraries.
if(CORVANE_HAS_PLATFORM_LIBRARY)
  find_package(OpenSSL REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UUID REQUIRED uuid)
  find_path(SQLITE_INCLUDE_DIR sqlite3.h REQUIRED)

  # Static archives are searched for by file name, so a cross-build finds its own through
  # CMAKE_FIND_ROOT_PATH or CMAKE_LIBRARY_PATH.
  function(corvane_find_archive var name)
    find_library(${var} NAMES "lib${name}.a" REQUIRED)
  endfunction()
  corvane_find_archive(CORVANE_CRYPTO_ARCHIVE crypto)
  corvane_find_archive(CORVANE_UUID_ARCHIVE uuid)
  corvane_find_archive(CORVANE_SQLITE_ARCHIVE sqlite3)

  # The headers of the private libraries, for the code built into the platform library; linking
  # this target links nothing.
  add_library(corvane_private_headers INTERFACE)
  target_include_directories(corvane_private_headers SYSTEM INTERFACE
    ${OPENSSL_INCLUDE_DIR} ${ICU_INCLUDE_DIRS} ${UUID_INCLUDE_DIRS} ${SQLITE_INCLUDE_DIR})

  # Links the private libraries into the shared platform library `target` and limits its exports.
  function(corvane_platform_library target)
    target_link_libraries(${target} PRIVATE corvane_private_headers ICU::uc ICU::i18n
      ${CORVANE_CRYPTO_ARCHIVE} ${CORVANE_UUID_ARCHIVE} ${CORVANE_SQLITE_ARCHIVE} m ${CMAKE_DL_LIBS}
      Threads::Threads)
    set(map "${CMAKE_SOURCE_DIR}/cmake/platform_library_exports.map")
    target_link_options(${target} PRIVATE "-Wl,--exclude-libs,ALL" "-Wl,--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  endfunction()
endif()

# A Node-API addon: a MODULE library named <name>.node that exports only the two entry symbols,
# whatever the static libraries linked into it would otherwise export. It finds the platform
# library in CORVANE_OUTPUT_DIR, relative to its own OUTPUT_DIRECTORY (default: that same folder).
#   corvane_addon(<target> [OUTPUT_DIRECTORY <dir>] <sources>...)
function(corvane_addon target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "" ${ARGN})
  add_library(${target} MODULE ${ARG_UNPARSED_ARGUMENTS})
  set(runpath "\$ORIGIN")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
    file(RELATIVE_PATH to_platform "${ARG_OUTPUT_DIRECTORY}" "${CORVANE_OUTPUT_DIR}")
    if(to_platform)
      set(runpath "\$ORIGIN/${to_platform}")
    endif()
  endif()
  set(map "${CMAKE_SOURCE_DIR}/cmake/addon_exports.map")
  # BUILD_WITH_INSTALL_RPATH keeps CMake from adding the absolute build folder.
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".node"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  target_link_libraries(${target} PRIVATE node_api)
endfunction()
