// Supplies the 40 to which the far function's 2 is added.
extern "C" int talo_platform_test_near() {
    return 40;
}
