# Peers: libavformat writing the raw AVI and libavcodec decoding the clip.
if(NOT TARGET PkgConfig::PLV_BENCH_LIBAV)
  pkg_check_modules(PLV_BENCH_LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_LIBAV)
# Peer of the compiled expressions: muParser's bytecode evaluator.
if(NOT TARGET PkgConfig::PLV_BENCH_MUPARSER)
  pkg_check_modules(PLV_BENCH_MUPARSER REQUIRED IMPORTED_TARGET muparser)
endif()
list(APPEND PLV_BENCH_DEPS PkgConfig::PLV_BENCH_MUPARSER)
