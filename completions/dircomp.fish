# fish completion for dircomp: its commands, options, the values of --fields
# (comma lists) and --format, directories where a command takes them, and
# snapshot files for compare's sides.

set -l dircomp_commands compare copy qbe run screenshots snapshot

# The next fields of the comma list being typed, each field once.
function __dircomp_fields
    set -l token (commandline -ct | string replace -r -- '^--fields=' '')
    set -l given (string split , -- $token)
    set -e given[-1]
    set -l prefix ''
    if test (count $given) -gt 0
        set prefix (string join , -- $given),
    else
        echo none
    end
    for f in name size attributes date time content
        contains -- $f $given; or echo $prefix$f
    end
end

# Snapshot files beginning with the token: named as dircomp's own examples
# name them (.db, .jsonl, .snapshot, in any letter case).
function __dircomp_snapshot_files
    for f in (commandline -ct)*
        test -f $f; or continue
        string match -qir -- '\.(db|jsonl|snapshot)$' $f; and echo $f
    end
end

function __dircomp_query_files
    set -l work (set -q XDG_DATA_HOME; and echo $XDG_DATA_HOME; or echo $HOME/.local/share)/dircomp
    set -l words (commandline -opc)
    for i in (seq (count $words))
        if test "$words[$i]" = --work; and test $i -lt (count $words)
            set work $words[(math $i + 1)]
        else if string match -q -- '--work=*' $words[$i]
            set work (string replace -- '--work=' '' $words[$i])
        end
    end
    for f in $work/*.qbe $work/*.QBE
        test -f $f; and basename $f
    end
end

complete -c dircomp -f
complete -c dircomp -l work -x -a '(__fish_complete_directories)' -d 'The working directory'
complete -c dircomp -l drive -x -d 'Map drive letter X: to DIR (X=DIR)'
complete -c dircomp -l printer -x -a 'pdf:' -d 'Print reports to a PDF file'
complete -c dircomp -l ssh -x -d 'The command that reaches another machine'
complete -c dircomp -l remote-dircomp -x -d 'The dircomp to run on the other machine'
complete -c dircomp -l rclone -x -d 'The command that lists rclone: sides'
complete -c dircomp -s h -l help -d 'Show the help'
complete -c dircomp -l version -d 'Show the version'

complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a compare -d 'Compare two directories without a window'
complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a copy -d 'Copy into DIR2 what it lacks of DIR1'
complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a qbe -d 'Execute query files of the working directory'
complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a run -d 'Run the fixed-path comparison script'
complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a screenshots -d 'Render every form and dialog to PNG files'
complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a snapshot -d 'Save a directory listing as a snapshot'
complete -c dircomp -n "not __fish_seen_subcommand_from $dircomp_commands" -a '(__fish_complete_directories)'

complete -c dircomp -n '__fish_seen_subcommand_from compare copy' -l fields -x -a '(__dircomp_fields)' -d 'The properties that must agree'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy' -l omit-subdirs -d 'Strike sub-directory entries first'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy snapshot' -s r -l recursive -d 'Compare whole trees'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy snapshot' -s x -l one-file-system -d 'Do not enter mount points'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy snapshot' -l exclude -x -d 'Leave out what the glob matches'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy snapshot' -l exclude-from -r -F -d 'Leave out the globs of a file'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy snapshot' -l no-cache -d 'Read every compared file, without the content cache'
complete -c dircomp -n '__fish_seen_subcommand_from snapshot' -l content -d 'Keep the content hashes'
complete -c dircomp -n '__fish_seen_subcommand_from snapshot' -l verbose -d 'Say how far the reading of contents is'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy' -l time-window -x -d 'Times this many seconds apart agree'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy' -l ignore-hour-shift -d 'Times one or two whole hours apart agree'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy' -l dir-times -d "In whole trees, compare directories' size and times too"
complete -c dircomp -n '__fish_seen_subcommand_from compare copy' -l names -x -a 'exact nfc nocase' -d 'How names are matched'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l format -x -a 'text csv json jsonl names0' -d 'The output format'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -s q -l brief -d 'One line per difference'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l lists -x -a 'both one two changed moved trouble' -d 'The lists to print'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l changes -d 'Add the changed and moved lists'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l one-way -d 'Count only what two lacks or holds otherwise'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l moves -x -a 'fields content' -d 'How moves are matched'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l verbose -d 'Show each status-line text on standard error'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -l keep -r -a '(__fish_complete_directories)' -d 'Keep the run\'s own working directory here'
complete -c dircomp -n '__fish_seen_subcommand_from compare copy screenshots snapshot' -a '(__fish_complete_directories)'
complete -c dircomp -n '__fish_seen_subcommand_from compare' -a '(__dircomp_snapshot_files)' -d 'Snapshot'
complete -c dircomp -n '__fish_seen_subcommand_from copy' -l verbose -d 'Name each entry as it is copied'
complete -c dircomp -n '__fish_seen_subcommand_from copy' -l changed -d 'Also replace entries that differ'
complete -c dircomp -n '__fish_seen_subcommand_from copy' -l replace-newer -d 'Replace even a newer entry of DIR2'
complete -c dircomp -n '__fish_seen_subcommand_from copy' -s n -l dry-run -d 'Print the plan and stop'
complete -c dircomp -n '__fish_seen_subcommand_from copy' -s y -l yes -d 'Copy without asking'
complete -c dircomp -n '__fish_seen_subcommand_from snapshot' -s o -l output -r -F -d 'The snapshot file, or - for standard output'
complete -c dircomp -n '__fish_seen_subcommand_from run' -a cmpfixed -d 'The fixed-path comparison script'
complete -c dircomp -n '__fish_seen_subcommand_from qbe' -a '(__dircomp_query_files)' -d 'Query file'
