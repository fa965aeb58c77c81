#include "scene/Later.h"
