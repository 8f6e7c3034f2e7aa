pkg_check_modules(PLV_EGL REQUIRED IMPORTED_TARGET egl glesv2)
set(PLV_BENCH_DEPS PkgConfig::PLV_EGL)
