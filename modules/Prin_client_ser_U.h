#pragma once

// Placeholder: to be built. One TCP client data module carries one outgoing job.
class TDataModule_Print_Service;
