# Windows 10/11 Enterprise and Education: the local account "vizsga" gets KORVEX as its shell
# (Shell Launcher) instead of Explorer: no desktop, no taskbar, no Start menu. When KORVEX ends
# (after a pupil's results are sent), it is started again for the next pupil (exit action 0);
# Ctrl+Alt+Del still signs the account out.
# Run in PowerShell as an administrator, after enabling the feature once:
#   Enable-WindowsOptionalFeature -Online -FeatureName Client-EmbeddedShellLauncher -All
#   powershell.exe -ExecutionPolicy Bypass -File shell-launcher.ps1
# To undo: the same with -Remove.
param([switch]$Remove, [string]$Account = "vizsga")
$ErrorActionPreference = "Stop"
$launcher = [wmiclass]"\\localhost\root\standardcimv2\embedded:WESL_UserSetting"
$sid = (New-Object System.Security.Principal.NTAccount($Account)).Translate(
    [System.Security.Principal.SecurityIdentifier]).Value
if ($Remove) {
    $launcher.RemoveCustomShell($sid) | Out-Null
    Write-Host "A(z) $Account fiók héja ismét az Intéző."
    exit 0
}
# Everyone else keeps Explorer.
$launcher.SetDefaultShell("explorer.exe", 0) | Out-Null
# Exit action 0: KORVEX is started again if it ends (a pupil cannot reach anything else).
$launcher.SetCustomShell($sid, '"C:\Program Files\KORVEX\korvex.exe" --kiosk', $null, $null, 0) | Out-Null
$launcher.SetEnabled($true) | Out-Null
Write-Host "Kész. A(z) $Account fiók a következő bejelentkezéstől csak a KORVEX-et látja."
