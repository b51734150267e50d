// The pipeline library's one source of its own; the workers add theirs.
#include "pipeline/worker_events.h"
