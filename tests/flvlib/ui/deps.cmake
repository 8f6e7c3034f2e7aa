# The windows sit over the library's core (listed after them for the linker).
set(PLV_TEST_DEPS plv_flv_core)
