# What `cmake --install` puts under the prefix, and the Debian package of the
# same tree (cpack -G DEB):
#   lib/libzelvora.so.1, lib/libtarnick.so.1 (and their development links),
#   lib/libzelvora-platform.a (the platform layer a host links: COM, media
#   types, samples, strings), include/zelvora, include/tarnick,
#   include/zelvora/platform, lib/pkgconfig/{zelvora,tarnick}.pc,
#   lib/cmake/Zelvora (find_package(Zelvora)), bin/zelvora-cat,
#   bin/tarnick-decode, share/man/man1, and the GStreamer plugin (gst/).
include(CMakePackageConfigHelpers)

set_target_properties(zelvora PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ZELVORA_SOVERSION})
set(ZELVORA_INSTALLED_LIBRARIES zelvora)
if(TARGET tarnick)
    set_target_properties(tarnick PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ZELVORA_SOVERSION})
    list(APPEND ZELVORA_INSTALLED_LIBRARIES tarnick)
endif()
set_target_properties(platform PROPERTIES OUTPUT_NAME zelvora-platform)

install(TARGETS ${ZELVORA_INSTALLED_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS platform ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zelvora ${CMAKE_SOURCE_DIR}/include/tarnick
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
# The public headers include "platform/...": the platform's headers go below
# include/zelvora, which both .pc files and the package put on the include path.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelvora FILES_MATCHING PATTERN "*.h")

foreach(tool zelvora-cat tarnick-decode)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
file(GLOB ZELVORA_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
install(FILES ${ZELVORA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# pkg-config files. Paths below the prefix are written relative to ${prefix},
# so that `pkg-config --define-variable=prefix=DIR` finds a tree installed
# with `cmake --install --prefix DIR`.
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
foreach(pc zelvora tarnick)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# find_package(Zelvora): imported targets Zelvora::Zelvora and Zelvora::Tarnick.
set(ZELVORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelvora)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZelvoraConfig.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/ZelvoraConfig.cmake
    INSTALL_DESTINATION ${ZELVORA_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/ZelvoraConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/ZelvoraConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/ZelvoraConfigVersion.cmake
        DESTINATION ${ZELVORA_CMAKE_DIR})

# The Debian package holds exactly the tree `cmake --install` makes, at the
# configured prefix (configure with -DCMAKE_INSTALL_PREFIX=/usr for a system
# package: the libraries then go to the multiarch folder and the plugin to
# GStreamer's own plugin folder).
set(CPACK_PACKAGE_NAME zelvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zelvora developers <zelvora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Joins playlists of video parts into one seekable Matroska stream; decoder transform")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
