pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
set(PLV_BENCH_DEPS PkgConfig::FFMPEG Qt6::Gui PkgConfig::PIXMAN)
