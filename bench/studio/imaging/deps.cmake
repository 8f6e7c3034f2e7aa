# Peers: libswscale for row conversion, libjpeg-turbo and libpng for the codecs.
if(NOT TARGET PkgConfig::PLV_BENCH_SWSCALE)
  pkg_check_modules(PLV_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_SWSCALE)
