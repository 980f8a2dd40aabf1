<?php
// KORVEX central server.
//
// The program posts one result record per exam as the form field "korvex"
// (application/x-www-form-urlencoded) to "korvex.php" at its ServerURL, and
// downloads "korvex.dob" from there. One server keeps the results of one
// school (ServerURL https://server/) or of many, each at a place of its own
// (ServerURL https://server/iskola/<code>/), every school's records apart from
// every other's. A valid record is stored once at the school it was posted
// to; where and how is the store's (lib/store.php): by default korvex.dob
// beside this script, or the school's folder. The one school's korvex.dob the
// web server hands out unchanged; a school of many gets its korvex.dob from
// here, only with a login of that school's teachers (lib/logins.php).
//
// Answers (plain text, one line; lib/handler.php decides them):
//   200  stored, or already stored (a re-send of a record that the school has),
//        with the receipt header "Korvex-Receipt: stored" or "duplicate"; or erased
//        on request ("Korvex-Receipt: erased"): a record that was erased, not stored again
//   400  missing or malformed record; nothing is written
//   401  the download without a login of the school's teachers
//   403  the download over plain HTTP; an address outside the school's ranges; a post
//        without the school's posting key (header Korvex-Key)
//   429  more posts from one address than server.ini's posts_per_minute (lib/limit.php)
//   404  no such school, or a path that is not the school's korvex.php or korvex.dob
//   405  any method but POST (korvex.php), GET or HEAD (korvex.dob)
//   500  the database cannot be written or read, or the configuration is wrong;
//        nothing is left half-written (the reason in the error log)

declare(strict_types=1);

ini_set('display_errors', '0');
header_remove('X-Powered-By');

require_once __DIR__ . '/lib/handler.php';

$korvexRequest = KorvexRequest::fromGlobals();
korvex_emit(korvex_respond($korvexRequest, __DIR__), $korvexRequest->method === 'HEAD');
