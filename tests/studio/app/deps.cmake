set(PLV_TEST_DEPS plv_win32 plv_com plv_properties)
