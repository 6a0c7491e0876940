# Installed layout and the Debian package.
#
#   bin/lingchuan-converter, bin/lingchuan-cli
#   share/lingchuan-converter/sounds/ring001.wav, share/lingchuan-converter/docs/help.html
#   share/applications/lingchuan-converter.desktop
#   share/icons/hicolor/<N>x<N>/apps/lingchuan-converter.png, .../scalable/apps/...svg
#   share/metainfo/org.lingchuan_converter.converter.metainfo.xml
#   share/man/man1/lingchuan-converter.1.gz, share/man/man1/lingchuan-cli.1.gz
#   share/doc/lingchuan-converter/copyright, share/doc/lingchuan-converter/changelog.gz
#   share/lintian/overrides/lingchuan-converter (where Debian's package checker needs it)
#
# The window looks for its files in ../share/lingchuan-converter/ relative to its own folder, so
# bin/ and share/ are fixed here rather than taken from GNUInstallDirs.

install(TARGETS lingchuan-cli RUNTIME DESTINATION bin)

if(NOT TARGET lingchuan-converter)
  return()
endif()

set(LC_INSTALL_DATA share/lingchuan-converter)
install(TARGETS lingchuan-converter RUNTIME DESTINATION bin)
install(FILES sounds/ring001.wav DESTINATION ${LC_INSTALL_DATA}/sounds)
install(FILES docs/help.html DESTINATION ${LC_INSTALL_DATA}/docs)
install(FILES resources/desktop/lingchuan-converter.desktop DESTINATION share/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES resources/icons/lingchuan-converter-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME lingchuan-converter.png)
endforeach()
install(FILES resources/icons/lingchuan-converter.svg DESTINATION share/icons/hicolor/scalable/apps)
# A stripped install (the package) also drops the compilers' version notes, as Debian's own
# packaging tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program lingchuan-converter lingchuan-cli)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES resources/desktop/org.lingchuan_converter.converter.metainfo.xml
        DESTINATION share/metainfo)

# Debian ships manual pages and changelogs compressed with gzip -9n (no name, no time stamp, so
# that the package is the same for the same sources).
set(LC_GZIP_DIR ${CMAKE_BINARY_DIR}/gzip)
set(LC_GZIPPED)
function(lc_gzip source)
  get_filename_component(name ${source} NAME)
  set(output ${LC_GZIP_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LC_GZIP_DIR}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${source} ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source}
    VERBATIM)
  set(LC_GZIPPED ${LC_GZIPPED} ${output} PARENT_SCOPE)
endfunction()
lc_gzip(docs/lingchuan-converter.1)
lc_gzip(docs/lingchuan-cli.1)
lc_gzip(resources/debian/changelog)
add_custom_target(lc_gzipped_docs ALL DEPENDS ${LC_GZIPPED})
install(FILES ${LC_GZIP_DIR}/lingchuan-converter.1.gz ${LC_GZIP_DIR}/lingchuan-cli.1.gz
        DESTINATION share/man/man1)
# A native package (no Debian revision) names its changelog changelog.gz.
set(LC_INSTALL_DOC share/doc/lingchuan-converter)
install(FILES ${LC_GZIP_DIR}/changelog.gz resources/debian/copyright DESTINATION ${LC_INSTALL_DOC})
# Debian 13's package checker runs the AppStream validator, which warns of the missing homepage
# (see the override's own comment); Debian 12's checker has no such tag and refuses an override
# of a tag it does not know, so the override goes in where the checker knows the tag.
execute_process(COMMAND lintian-explain-tags appstream-metadata-validation-failed
                RESULT_VARIABLE LC_LINTIAN_KNOWS_APPSTREAM OUTPUT_QUIET ERROR_QUIET)
if(LC_LINTIAN_KNOWS_APPSTREAM EQUAL 0)
  install(FILES resources/debian/lintian-overrides DESTINATION share/lintian/overrides
          RENAME lingchuan-converter)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lingchuan-converter)
set(CPACK_PACKAGE_VENDOR "Lingchuan")
set(CPACK_PACKAGE_CONTACT "Lingchuan Dev <dev@lingchuan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter for video and audio files")
# The extended description as it goes into the control file: lines under 80 columns, an empty
# line between paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
Converts video and audio files in batches into formats for phones,
tablets, media players and computers. The output is chosen from device
profiles in categories; frame size, bit rates, aspect, frame rate and
sample rate can be adjusted for each file. Several files are converted
at once, each showing its progress, and the work can be paused, resumed
and stopped.

The window, titled 凌川安卓手机格式转换器, previews files in an embedded
player that saves snapshots and can show the frames being encoded. The
command-line converter lingchuan-cli uses the same profiles.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds what the programs link, with the versions the build saw. The loader also
# opens FFmpeg libraries and SDL by their sonames, which no link step names, so the packages of
# that set are named here from the majors the build was made for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(LC_RUNTIME_PACKAGES)
foreach(lib avcodec avformat avutil avfilter avdevice swscale swresample)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_lib${lib}_VERSION}")
  list(APPEND LC_RUNTIME_PACKAGES lib${lib}${major})
endforeach()
list(APPEND LC_RUNTIME_PACKAGES libsdl2-2.0-0 libopencore-amrnb0 libgif7)
list(JOIN LC_RUNTIME_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The Chinese interface needs a font with CJK glyphs; a Wayland session runs fine through X.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_STRIP_FILES ON)
# Folders made while packing would otherwise take the packer's umask (775 under 002).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
