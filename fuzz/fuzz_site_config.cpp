// Fuzz target of the site daemon's configuration loader: any bytes as the JSON document,
// walked by the loader into a channel table.
#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    json_tokener *tok = json_tokener_new();
    json_object *root =
        json_tokener_parse_ex(tok, reinterpret_cast<const char *>(data), static_cast<int>(size));
    json_tokener_free(tok);
    static conf_table table;
    emu::load_configuration(root, table);
    for (const analog_conf &a : table.analog) {
        if (a.Formula < FORMULA_LINEAR || a.Formula > FORMULA_POLYN) {
            abort();  // only accepted words are stored
        }
    }
    json_object_put(root);
    return 0;
}
