#pragma once
#include "brisel/core/result.hpp"
