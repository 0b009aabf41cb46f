// The adapter's edge detector and answer lines, handed to the SSG model.
#include "backends/ssg_adapter.h"

#include "sim/adapter.h"

const SsgLines SSG_ADAPTER_LINES = {adapter_reset, adapter_drive, adapter_sense};
