# Peer: libavcodec's libshine MP3 encoder (fixed-point, no psychoacoustics).
if(NOT TARGET PkgConfig::PLV_BENCH_AVCODEC)
  pkg_check_modules(PLV_BENCH_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_AVCODEC)
