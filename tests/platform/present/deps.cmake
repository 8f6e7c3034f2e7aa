set(PLV_TEST_DEPS Qt6::Test)
