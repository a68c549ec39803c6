// Supplies the 2 that lifts the library's answer from 40 to 42.
extern "C" int talo_platform_test_far() {
    return 2;
}
