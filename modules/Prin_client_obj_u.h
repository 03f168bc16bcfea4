#pragma once

// Placeholder: to be built. One report data module prints one received report job.
class TDataModule_Print_Obj;
