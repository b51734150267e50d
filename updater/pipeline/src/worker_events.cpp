// The pipeline library's one source of its own; the workers add theirs.
#include "worker_events.h"
