/*
 * Defines the one i2cMutex object that other files lock.
 */
#include "i2c_lock.h"

std::mutex i2cMutex;
