# libxml2 is the peer of the XML form's reader; libjpeg-turbo with libswscale
# of the working copies; libavformat and libavcodec of a clip's frame.
if(NOT TARGET PkgConfig::PLV_BENCH_SHOW_AV)
  pkg_check_modules(PLV_BENCH_SHOW_AV REQUIRED IMPORTED_TARGET libswscale libavformat libavcodec libavutil libjpeg)
endif()
set(PLV_BENCH_DEPS LibXml2::LibXml2 PkgConfig::PLV_BENCH_SHOW_AV)
