#pragma once

// Makes the error display a modal message box: the application's title as
// caption, the stop icon and an OK button.
void InstallErrorBox();
