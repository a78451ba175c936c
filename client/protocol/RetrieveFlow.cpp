#include "RetrieveFlow.h"

#include "core/FrmClient.h"

void RetrieveFlow::rowClicked(int) {}
void RetrieveFlow::rowDoubleClicked(int) {}
void RetrieveFlow::retrieveClicked() {}
