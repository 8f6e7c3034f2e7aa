# Peers: libavcodec's libshine (fixed-point, no psychoacoustics) and libmp3lame MP3 encoders.
if(NOT TARGET PkgConfig::PLV_BENCH_AVCODEC)
  pkg_check_modules(PLV_BENCH_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_AVCODEC)
