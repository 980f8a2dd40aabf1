<?php
// KORVEX central server: its configuration.
//
// A small INI file, /etc/korvex-server/server.ini, or the file that the
// environment variable KORVEX_SERVER_CONFIG names (for PHP-FPM: the pool's
// env[KORVEX_SERVER_CONFIG], or fastcgi_param / SetEnv of the web server).
// Without the default file every setting has its default; a file named by
// KORVEX_SERVER_CONFIG must be there.
//
//   store = file             where the results are kept: file (default) or postgresql
//   schools_dir = DIR        file store: the schools' folders (default: /var/lib/korvex-server/iskola)
//   logins_dir = DIR         each school's teachers and address ranges
//                            (default: /etc/korvex-server/iskola)
//   teachers_file = FILE     the one school's teachers, when korvex.php hands out its
//                            korvex.dob (default: /etc/korvex-server/teachers.htpasswd)
//   url = https://…/         the server's address as the schools' PCs reach it, for the
//                            ServerURL that korvex-server add-school prints
//   posts_per_minute = 120   posts one address may make (a burst of as many, then at
//                            that rate); beyond it 429 (lib/limit.php); 0 (the default:
//                            a server updated behind a balancer that does not yet pass
//                            the machines' addresses would see one address): no limit
//   dsn, user, password_file the PostgreSQL store's connection (store = postgresql)
//   audit_log = FILE         one line per download of a school's data and per lifecycle
//                            command (default: /var/log/korvex-server/audit.log; kept only
//                            when its folder is there, as the package makes it)
//   erasure_key = FILE       the key of the erased records' fingerprints
//                            (default: /var/lib/korvex-server/erasure.key, made by the first erasure)
//   retain_school_years = N  korvex-server retain's N when run by the package's daily timer
//                            (none: the timer erases nothing)
//
// A setting this server does not know, or a value it cannot use, is an error:
// KorvexConfigError, which korvex.php answers with 500 and one line in the error
// log, and korvex-server with its message.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

const KORVEX_DEFAULT_CONFIG = '/etc/korvex-server/server.ini';

final class KorvexConfigError extends RuntimeException
{
}

final class KorvexConfig
{
    /** The settings this server knows, with their defaults ('' = none). */
    private const KNOWN = [
        'store' => 'file',
        'schools_dir' => '',
        'logins_dir' => '/etc/korvex-server/iskola',
        'teachers_file' => '/etc/korvex-server/teachers.htpasswd',
        'url' => '',
        'posts_per_minute' => '0',
        'dsn' => '',
        'user' => '',
        'password_file' => '',
        'audit_log' => '/var/log/korvex-server/audit.log',
        'erasure_key' => '/var/lib/korvex-server/erasure.key',
        'retain_school_years' => '',
    ];

    /** @param array<string, string> $values */
    private function __construct(public readonly string $source, private array $values)
    {
    }

    /** The configuration of this server: KORVEX_SERVER_CONFIG's file, or the default file, or the defaults. */
    public static function load(): self
    {
        $named = $_SERVER['KORVEX_SERVER_CONFIG'] ?? getenv('KORVEX_SERVER_CONFIG');
        if (is_string($named) && $named !== '') {
            return self::fromFile($named, true);
        }
        return self::fromFile(KORVEX_DEFAULT_CONFIG, false);
    }

    /** Reads the file; a missing file gives the defaults unless $required. */
    public static function fromFile(string $path, bool $required): self
    {
        clearstatcache(true, $path);
        if (!file_exists($path)) {
            if ($required) {
                throw new KorvexConfigError("$path: the configuration file is missing");
            }
            return new self('(defaults)', self::KNOWN);
        }
        $read = @parse_ini_file($path, false, INI_SCANNER_RAW);
        if ($read === false) {
            $why = error_get_last()['message'] ?? 'cannot be read';
            throw new KorvexConfigError("$path: $why");
        }
        $values = self::KNOWN;
        foreach ($read as $key => $value) {
            if (!array_key_exists((string) $key, self::KNOWN)) {
                throw new KorvexConfigError("$path: unknown setting \"$key\"");
            }
            if (!is_string($value)) {
                throw new KorvexConfigError("$path: setting \"$key\" must be one value");
            }
            $values[(string) $key] = trim($value);
        }
        if (!in_array($values['store'], ['file', 'postgresql'], true)) {
            throw new KorvexConfigError("$path: store must be file or postgresql, not \"{$values['store']}\"");
        }
        if ($values['retain_school_years'] !== '' && preg_match('/^[0-9]{1,2}$/D', $values['retain_school_years']) !== 1) {
            throw new KorvexConfigError("$path: retain_school_years must be a number of school years, not \"{$values['retain_school_years']}\"");
        }
        return new self($path, $values);
    }

    /** A setting's value ('' when not set and without default). */
    public function get(string $key): string
    {
        if (!array_key_exists($key, $this->values)) {
            throw new LogicException("no setting $key");
        }
        return $this->values[$key];
    }

    /** A setting that must be given; a clear error when it is not. */
    public function required(string $key): string
    {
        $value = $this->get($key);
        if ($value === '') {
            throw new KorvexConfigError("{$this->source}: setting \"$key\" is needed for store = {$this->values['store']}");
        }
        return $value;
    }

    /** The folder of a school's teachers' password file and address ranges. */
    public function loginsDir(string $school): string
    {
        return rtrim($this->get('logins_dir'), '/') . '/' . $school;
    }
}
