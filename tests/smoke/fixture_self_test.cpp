// The self-test as the shipped program runs it, except that its opaque check accepts the
// fixture model of the tests (the real network's file is not available here). Test build only.
#include "smoke/self_test.h"

int main(int argc, char** argv) {
  pictora::ModelSource fixture;
  fixture.sha256 = PICTORA_FIXTURE_MODEL_SHA256;
  fixture.url = "https://127.0.0.1:9/no-download-here";  // the fixture is in place; nothing is fetched
  return pictora::smoke::main_entry(argc, argv, fixture);
}
