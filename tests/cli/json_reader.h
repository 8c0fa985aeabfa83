// The tests read packbench-cli's JSON with the program's own strict reader.
#pragma once

#include "json_value.h"

using pb::Json;
using pb::JsonReader;
