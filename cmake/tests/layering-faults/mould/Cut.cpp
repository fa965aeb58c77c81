#include "mould/ui/Page.h"
