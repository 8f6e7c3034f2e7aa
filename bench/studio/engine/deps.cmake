# Peers: libswscale (one thread, same frame size) for the converters, OpenGL ES on llvmpipe through EGL
# for the composited frame.
if(NOT TARGET PkgConfig::PLV_BENCH_SWSCALE)
  pkg_check_modules(PLV_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
endif()
if(NOT TARGET PkgConfig::PLV_ENGINE_EGL)
  pkg_check_modules(PLV_ENGINE_EGL REQUIRED IMPORTED_TARGET egl glesv2)
endif()
set(PLV_BENCH_DEPS PkgConfig::PLV_BENCH_SWSCALE PkgConfig::PLV_ENGINE_EGL plv_properties)
# libswresample for the audio source's resampler.
if(NOT TARGET PkgConfig::PLV_BENCH_SWRESAMPLE)
  pkg_check_modules(PLV_BENCH_SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample libavutil)
endif()
list(APPEND PLV_BENCH_DEPS PkgConfig::PLV_BENCH_SWRESAMPLE)
# libavfilter's chromakey and despill for the keyers.
if(NOT TARGET PkgConfig::PLV_BENCH_AVFILTER)
  pkg_check_modules(PLV_BENCH_AVFILTER REQUIRED IMPORTED_TARGET libavfilter libavutil)
endif()
list(APPEND PLV_BENCH_DEPS PkgConfig::PLV_BENCH_AVFILTER)
