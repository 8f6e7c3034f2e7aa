# Peers of the thumbnails: libswscale's scaling and libjpeg-turbo's encoder.
if(NOT TARGET PkgConfig::PLV_BENCH_PUB_SWSCALE)
  pkg_check_modules(PLV_BENCH_PUB_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_PUB_SWSCALE)
