# Applies assigned-access.xml (beside this script) through the AssignedAccess configuration
# service provider's WMI bridge. Run in PowerShell as the SYSTEM account, which the bridge requires:
#   psexec.exe -i -s powershell.exe -ExecutionPolicy Bypass -File assigned-access.ps1
# To undo: the same with -Remove.
param([switch]$Remove)
$ErrorActionPreference = "Stop"
$obj = Get-CimInstance -Namespace "root\cimv2\mdm\dmmap" -ClassName "MDM_AssignedAccess"
if ($Remove) {
    $obj.Configuration = $null
} else {
    $xml = Get-Content -Raw -Encoding UTF8 (Join-Path $PSScriptRoot "assigned-access.xml")
    Add-Type -AssemblyName System.Web
    $obj.Configuration = [System.Web.HttpUtility]::HtmlEncode($xml)
}
Set-CimInstance -CimInstance $obj
Write-Host "Kész. A beállítás a vizsga fiók következő bejelentkezésétől érvényes."
