# libavformat's FLV muxer is the peer of the writer core.
if(NOT TARGET PkgConfig::PLV_BENCH_FLV_AV)
  pkg_check_modules(PLV_BENCH_FLV_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_FLV_AV)
