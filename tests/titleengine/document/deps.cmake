set(PLV_TEST_DEPS PkgConfig::ICU_UC)
