// Helper for the vault tests: save, load, lock the keyring or forget the key, from a process
// whose environment the test controls. Prints the loaded object or the failure's text.
#include <libsecret/secret.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "credentials/vault.h"

using namespace pictora;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  try {
    if (command == "save" && argc == 4) {
      save(argv[2], Json{{"key", argv[3]}});
    } else if (command == "load" && argc == 3) {
      std::printf("%s\n", dump_json(load(argv[2]), JsonLayout::OneLine).c_str());
    } else if (command == "lock") {
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
      SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, nullptr, nullptr);
      GList* objects = g_list_append(nullptr, collection);
      const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
      g_list_free(objects);
      return locked == 1 ? 0 : 1;
    } else if (command == "items") {
      // Every item of the default collection, of any program: what a run may not leave behind.
      SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
      SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_LOAD_ITEMS, nullptr, nullptr);
      if (!collection) return 1;
      GList* items = secret_collection_get_items(collection);
      std::printf("%u\n", g_list_length(items));
      g_list_free_full(items, g_object_unref);
      return 0;
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
