# Peer: libswscale, one thread, same frame size.
if(NOT TARGET PkgConfig::PLV_BENCH_SWSCALE)
  pkg_check_modules(PLV_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_SWSCALE plv_properties)
