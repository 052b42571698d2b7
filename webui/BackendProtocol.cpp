#include "webui/BackendProtocol.h"

BackendProtocol::BackendProtocol() {}

// The members go in reverse order of declaration: warnings, then the answer.
BackendProtocol::~BackendProtocol() {}
