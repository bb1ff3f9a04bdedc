# What `cmake --install` puts under the prefix, by component, and the Debian
# packages made of the components (cpack -G DEB), split as Debian splits a
# library:
#   Runtime     -> libzelvora1: LIBDIR/libzelvora.so.1, LIBDIR/libtarnick.so.1
#   Development -> libzelvora-dev: their .so links, LIBDIR/libzelvora-platform.a
#                  (the platform layer a COM host links: COM, media types,
#                  samples, strings), include/zelvora (with the platform headers
#                  the COM headers include), include/tarnick,
#                  LIBDIR/pkgconfig/{zelvora,zelvora-com,tarnick}.pc,
#                  LIBDIR/cmake/Zelvora (find_package(Zelvora))
#   Tools       -> zelvora-tools: bin/zelvora-cat, bin/tarnick-decode, their
#                  manual pages and the playlist format's (man1, man5)
#   GStreamer   -> gstreamer1.0-zelvora: the plugin (gst/CMakeLists.txt)
#   Python      -> python3-zelvora: the zelvora package (python/), where
#                  Debian's python3 looks for the prefix
include(CMakePackageConfigHelpers)

set_target_properties(zelvora PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ZELVORA_SOVERSION})
set(ZELVORA_INSTALLED_LIBRARIES zelvora)
if(TARGET tarnick)
    set_target_properties(tarnick PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${ZELVORA_SOVERSION})
    list(APPEND ZELVORA_INSTALLED_LIBRARIES tarnick)
endif()
set_target_properties(platform PROPERTIES OUTPUT_NAME zelvora-platform)

install(TARGETS ${ZELVORA_INSTALLED_LIBRARIES}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(TARGETS platform ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zelvora ${CMAKE_SOURCE_DIR}/include/tarnick
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
        FILES_MATCHING PATTERN "*.h")
# The public headers include "platform/...": the platform's headers go below
# include/zelvora, which both .pc files and the package put on the include
# path. Only the folders the public headers reach: their objects in the
# platform archive need nothing but the C++ runtime and threads, so the .pc
# files' Libs link whatever uses them.
foreach(area com mf winrt)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/${area}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelvora/platform COMPONENT Development
            FILES_MATCHING PATTERN "*.h")
endforeach()

foreach(tool zelvora-cat tarnick-decode)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
    endif()
endforeach()
foreach(section 1 5)
    file(GLOB ZELVORA_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.${section})
    install(FILES ${ZELVORA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT Tools)
endforeach()

# pkg-config files, one per name a host asks for: zelvora (the C API, no
# platform layer), zelvora-com (the COM surface and the platform layer) and
# tarnick. Paths below the prefix are written relative to ${prefix}, so
# that `pkg-config --define-variable=prefix=DIR` finds a tree installed with
# `cmake --install --prefix DIR`.
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
set(ZELVORA_PKG_CONFIG_NAMES zelvora zelvora-com tarnick)
foreach(pc IN LISTS ZELVORA_PKG_CONFIG_NAMES)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

# The Python binding: Debian's python3 finds packages in lib/python3/dist-packages
# under /usr and in lib/python3.X/dist-packages under any other prefix
# (/usr/local among them). The package finds libzelvora from its own folder by
# a path relative to the prefix, written when the build is configured.
find_program(ZELVORA_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ZELVORA_PYTHON3 python3)
set(ZELVORA_PYTHON_DIR "" CACHE STRING
    "Where the Python package goes (relative to the prefix, or absolute); empty: Debian's folder for the prefix")
if(ZELVORA_PYTHON_DIR)
    set(ZELVORA_PYTHON_PACKAGE_DIR ${ZELVORA_PYTHON_DIR})
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZELVORA_PYTHON_PACKAGE_DIR lib/python3/dist-packages)
else()
    set(python_version 3.11)  # Debian 12's, when no python3 is found
    if(ZELVORA_PYTHON3)
        execute_process(COMMAND ${ZELVORA_PYTHON3} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                        OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    set(ZELVORA_PYTHON_PACKAGE_DIR lib/python${python_version}/dist-packages)
endif()
file(GLOB ZELVORA_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/zelvora/*.py)
install(FILES ${ZELVORA_PYTHON_SOURCES} DESTINATION ${ZELVORA_PYTHON_PACKAGE_DIR}/zelvora COMPONENT Python)
foreach(kind PYTHON_PACKAGE LIBRARY)
    set(dir ${ZELVORA_PYTHON_PACKAGE_DIR})
    if(kind STREQUAL LIBRARY)
        set(dir ${CMAKE_INSTALL_LIBDIR})
    endif()
    if(NOT IS_ABSOLUTE "${dir}")
        set(dir ${CMAKE_INSTALL_PREFIX}/${dir})
    endif()
    set(ZELVORA_FULL_${kind}_DIR ${dir})
endforeach()
file(RELATIVE_PATH ZELVORA_PYTHON_TO_LIBRARY ${ZELVORA_FULL_PYTHON_PACKAGE_DIR}/zelvora
     ${ZELVORA_FULL_LIBRARY_DIR}/libzelvora.so.${ZELVORA_SOVERSION})
file(WRITE ${CMAKE_BINARY_DIR}/python/zelvora/_install.py
    "# libzelvora of this install, by its path from this folder (written by the build).\n"
    "LIBRARY_FROM_PACKAGE = \"${ZELVORA_PYTHON_TO_LIBRARY}\"\n")
install(FILES ${CMAKE_BINARY_DIR}/python/zelvora/_install.py
        DESTINATION ${ZELVORA_PYTHON_PACKAGE_DIR}/zelvora COMPONENT Python)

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
        DESTINATION ${ZELVORA_CMAKE_DIR} COMPONENT Development)

include(cmake/DebianPackages.cmake)
