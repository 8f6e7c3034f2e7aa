set(PLV_BENCH_DEPS PkgConfig::FFMPEG Qt6::Gui)
