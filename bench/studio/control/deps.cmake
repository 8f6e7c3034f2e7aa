# Peers: libavformat writing the raw AVI and libavcodec decoding the clip.
if(NOT TARGET PkgConfig::PLV_BENCH_LIBAV)
  pkg_check_modules(PLV_BENCH_LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_LIBAV)
