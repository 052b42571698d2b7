/*
 * Defines the virtual destructor through which patch items can be deleted as MUEntity.
 */
#include "updates/MUEntity.h"

MUEntity::~MUEntity() {}
