# cmake --install: the command, the engine and its plug-ins side by side (the
# command loads the engine from its own directory, the engine its plug-ins
# from its own), and what a program needs to build against the engine: the
# headers in include/trawl/, the static library libtrawl.a, pkg-config's
# trawl and trawl-static, and the CMake package Trawl (Trawl::trawl,
# Trawl::trawl_static). Natively the engine is installed once, as
# lib/trawl/libtrawl.so.1.0.0 beside the plug-ins, and reached from lib/ by
# the links libtrawl.so.1 and libtrawl.so: the engine resolves the link it
# was loaded through, so a program linked with -ltrawl finds the plug-ins
# in lib/trawl/. On Windows the runtime goes into the prefix itself and the
# import library (libtrawl.dll.a, with the decorated stdcall names on i686)
# and the .def into lib/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TRAWL_INSTALLED_PLUGINS arq_zip arq_tar arq_gzip arq_bzip2 arq_cab arq_lha arq_rar arq_uue arq_fallback)
set(TRAWL_PLUGIN_FILES "")
foreach(plugin ${TRAWL_INSTALLED_PLUGINS})
  list(APPEND TRAWL_PLUGIN_FILES $<TARGET_FILE:${plugin}>)
endforeach()

if(WIN32)
  set(TRAWL_PLUGIN_DIR .)
  install(TARGETS trawl_cli RUNTIME DESTINATION .)
  install(TARGETS trawl RUNTIME DESTINATION . ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    install(FILES ${CMAKE_BINARY_DIR}/trawl-i686.def DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME trawl.def)
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/src/api/trawl.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
else()
  set(TRAWL_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/trawl)
  install(TARGETS trawl_cli RUNTIME DESTINATION ${TRAWL_PLUGIN_DIR})
  install(TARGETS trawl LIBRARY DESTINATION ${TRAWL_PLUGIN_DIR})
  install(CODE "
    set(libdir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK trawl/$<TARGET_FILE_NAME:trawl> \"\${libdir}/$<TARGET_SONAME_FILE_NAME:trawl>\" SYMBOLIC)
    file(CREATE_LINK $<TARGET_SONAME_FILE_NAME:trawl> \"\${libdir}/$<TARGET_LINKER_FILE_NAME:trawl>\" SYMBOLIC)
    file(CREATE_LINK ../${TRAWL_PLUGIN_DIR}/trawl \"\${bindir}/trawl\" SYMBOLIC)")
  install(FILES tools/trawl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES tools/completion/trawl.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME trawl)
endif()
install(FILES ${TRAWL_PLUGIN_FILES} DESTINATION ${TRAWL_PLUGIN_DIR})
install(TARGETS trawl_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/trawl.h include/trawl_search.h include/trawl_walk.h include/trawl_plugin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/trawl)

# pkg-config and CMake find the prefix from where their files lie, so an
# installed tree can be moved.
if(WIN32)
  set(TRAWL_STATIC_PC_LIBS "-lstdc++ -lpthread -luser32 -lkernel32 -ladvapi32")
else()
  set(TRAWL_STATIC_PC_LIBS "-lstdc++ -lm -ldl -pthread")
endif()
set(TRAWL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH TRAWL_PC_TO_PREFIX /prefix/${TRAWL_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" TRAWL_PC_TO_PREFIX "${TRAWL_PC_TO_PREFIX}")
foreach(pc trawl trawl-static)
  configure_file(cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${TRAWL_PC_DIR})
endforeach()

set(TRAWL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Trawl)
file(RELATIVE_PATH TRAWL_CONFIG_TO_PREFIX /prefix/${TRAWL_CMAKE_DIR} /prefix)
string(REGEX REPLACE "/$" "" TRAWL_CONFIG_TO_PREFIX "${TRAWL_CONFIG_TO_PREFIX}")
if(WIN32)
  set(TRAWL_SHARED_FILE trawl.dll)
else()
  set(TRAWL_SHARED_FILE ${CMAKE_INSTALL_LIBDIR}/libtrawl.so.${PROJECT_VERSION_MAJOR})
endif()
configure_file(cmake/TrawlConfig.cmake.in ${CMAKE_BINARY_DIR}/TrawlConfig.cmake @ONLY)
# A package of the other pointer size (a 32-bit tree for a 64-bit build) is
# refused, as the loader would refuse the DLL.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TrawlConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TrawlConfig.cmake ${CMAKE_BINARY_DIR}/TrawlConfigVersion.cmake
        DESTINATION ${TRAWL_CMAKE_DIR})
