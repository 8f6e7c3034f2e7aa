# Peers: libswscale for row conversion, libjpeg-turbo and libpng for the codecs.
if(NOT TARGET PkgConfig::PLV_BENCH_SWSCALE)
  pkg_check_modules(PLV_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_SWSCALE)
# Peers of the MPEG decoders: FFmpeg's mpeg2video and libmpg123.
if(NOT TARGET PkgConfig::PLV_BENCH_MPEG)
  pkg_check_modules(PLV_BENCH_MPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libmpg123)
endif()
list(APPEND PLV_BENCH_DEPS PkgConfig::PLV_BENCH_MPEG)
