// Answers 42 by adding the near function's 40 to the far one's 2.
extern "C" int talo_platform_test_near();
extern "C" int talo_platform_test_far();

extern "C" int talo_platform_test_answer() {
    return talo_platform_test_near() + talo_platform_test_far();
}
