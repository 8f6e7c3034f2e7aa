set(PLV_TEST_DEPS PkgConfig::FREETYPE PkgConfig::ICU_UC)
