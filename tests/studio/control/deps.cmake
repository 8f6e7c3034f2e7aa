set(PLV_TEST_DEPS plv_win32)
