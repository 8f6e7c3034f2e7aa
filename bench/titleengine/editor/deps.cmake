pkg_check_modules(PLV_BENCH_PANGO REQUIRED IMPORTED_TARGET pangocairo)
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_PANGO)
# Peers of the page exports: FFmpeg's targa encoder and libpng.
if(NOT TARGET PkgConfig::PLV_BENCH_TARGA)
  pkg_check_modules(PLV_BENCH_TARGA REQUIRED IMPORTED_TARGET libavcodec libavutil libpng)
endif()
list(APPEND PLV_BENCH_DEPS PkgConfig::PLV_BENCH_TARGA)
