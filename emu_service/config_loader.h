// The configuration loader's walk over a parsed document, apart from the file, so that the
// fuzz target and the tests can give it any document.
#pragma once

#include <json-c/json.h>

#include "site_config.h"

namespace emu {

// Looks every key of the profile up in `root` (null: no document) and fills `table` and the
// process-wide settings, printing a line for each absent key.
void load_configuration(json_object *root, conf_table &table);

}  // namespace emu
