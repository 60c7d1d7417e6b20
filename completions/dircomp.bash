# bash completion for dircomp: its commands, options, the values of --fields
# (comma lists), --format and --names, directories where a command takes them
# (and snapshot files for compare's sides), the query files of the working
# directory for 'qbe', files for a snapshot's -o.

_dircomp_commands="compare copy qbe run screenshots snapshot"
_dircomp_global_options="--work --drive --printer --ssh --remote-dircomp --rclone --help --version"
_dircomp_compare_options="--fields --omit-subdirs -r --recursive -x --one-file-system --exclude --exclude-from --no-cache --time-window --ignore-hour-shift --dir-times --names --format -q --brief --lists --changes --one-way --moves --verbose --keep"
_dircomp_snapshot_options="-o --output -r --recursive -x --one-file-system --exclude --exclude-from --content --no-cache --verbose"
_dircomp_field_names="name size attributes date time content"

# Directories beginning with $1, each prefixed with $2.
_dircomp_dirs() {
    local d
    compopt -o filenames 2>/dev/null
    while IFS= read -r d; do
        COMPREPLY+=("$2$d")
    done < <(compgen -d -- "$1")
}

# Directories and snapshot files beginning with $1: a snapshot is told apart
# by its content, but is named as dircomp's own examples name them (.db,
# .jsonl, .snapshot, in any letter case).
_dircomp_sides() {
    local f
    _dircomp_dirs "$1" ""
    while IFS= read -r f; do
        [[ -d $f ]] && continue
        case ${f,,} in *.db | *.jsonl | *.snapshot) COMPREPLY+=("$f") ;; esac
    done < <(compgen -f -- "$1")
}

# The values of --fields: a comma list of field names, each once, or none.
_dircomp_fields() {
    local cur=$1 prefix=$2 done= last=$1 f
    if [[ $cur == *,* ]]; then
        done=${cur%,*},
        last=${cur##*,}
    fi
    local candidates=()
    for f in $_dircomp_field_names; do
        [[ ,$done == *,$f,* ]] || candidates+=("$f")
    done
    [[ -z $done ]] && candidates+=(none)
    for f in "${candidates[@]}"; do
        [[ $f == "$last"* ]] && COMPREPLY+=("$prefix$done$f")
    done
    compopt -o nospace 2>/dev/null
}

# Completes the value $2 of option $1; $3 is what to put before each value
# (the option and '=' when bash did not split the word there).
_dircomp_value() {
    local opt=$1 cur=$2 prefix=$3
    case $opt in
        --work | --keep) _dircomp_dirs "$cur" "$prefix" ;;
        --drive)
            if [[ $cur == [a-zA-Z]=* ]]; then
                _dircomp_dirs "${cur:2}" "$prefix${cur:0:2}"
            fi
            compopt -o nospace 2>/dev/null
            ;;
        --printer)
            [[ pdf: == "$cur"* ]] && COMPREPLY+=("${prefix}pdf:")
            compopt -o nospace 2>/dev/null
            ;;
        --fields) _dircomp_fields "$cur" "$prefix" ;;
        --remote-dircomp) COMPREPLY+=("${prefix}dircomp") ;;
        -o | --output | --exclude-from)
            local f
            compopt -o filenames 2>/dev/null
            while IFS= read -r f; do COMPREPLY+=("$prefix$f"); done < <(compgen -f -- "$cur")
            ;;
        --format)
            local f
            for f in text csv json jsonl names0; do [[ $f == "$cur"* ]] && COMPREPLY+=("$prefix$f"); done
            ;;
        --lists)
            # A comma list: complete the word after the last comma.
            local f head="${cur%"${cur##*,}"}"
            for f in both one two changed moved trouble; do
                [[ $head$f == "$cur"* ]] && COMPREPLY+=("$prefix$head$f")
            done
            compopt -o nospace 2>/dev/null
            ;;
        --names)
            local f
            for f in exact nfc nocase; do [[ $f == "$cur"* ]] && COMPREPLY+=("$prefix$f"); done
            ;;
        --moves)
            local f
            for f in fields content; do [[ $f == "$cur"* ]] && COMPREPLY+=("$prefix$f"); done
            ;;
        --time-window) ;;  # a number of seconds: nothing to offer
    esac
}

# The working directory the command line names, else the default one.
_dircomp_work_dir() {
    local i
    for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        case ${COMP_WORDS[i]} in
            --work) [[ ${COMP_WORDS[i + 1]} == = ]] && echo "${COMP_WORDS[i + 2]}" || echo "${COMP_WORDS[i + 1]}"; return ;;
            --work=*) echo "${COMP_WORDS[i]#--work=}"; return ;;
        esac
    done
    echo "${XDG_DATA_HOME:-$HOME/.local/share}/dircomp"
}

_dircomp() {
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    local prev=${COMP_WORDS[cword - 1]:-}
    COMPREPLY=()

    # The value of an option, as --opt VALUE, --opt=VALUE, or --opt = VALUE
    # when '=' is in COMP_WORDBREAKS.
    if [[ $cur == --*=* ]]; then
        _dircomp_value "${cur%%=*}" "${cur#*=}" "${cur%%=*}="
        return 0
    elif [[ $cur == = && $cword -ge 2 ]]; then
        _dircomp_value "$prev" "" ""
        return 0
    elif [[ $prev == = && $cword -ge 3 ]]; then
        _dircomp_value "${COMP_WORDS[cword - 2]}" "$cur" ""
        return 0
    fi
    case $prev in
        --work | --drive | --printer | --fields | --format | --lists | --exclude | --exclude-from | --time-window | --names | --moves | --remote-dircomp | --keep | -o | --output)
            _dircomp_value "$prev" "$cur" ""
            return 0
            ;;
        --ssh | --rclone) return 0 ;;
    esac

    # The command word: the first word that is no option nor an option's value.
    local i w command= positional=0 verbatim=
    for ((i = 1; i < cword; i++)); do
        w=${COMP_WORDS[i]}
        if [[ -z $verbatim ]]; then
            case $w in
                --) verbatim=1; continue ;;
                --work | --drive | --printer | --fields | --format | --lists | --exclude | --exclude-from | --time-window | --names | --moves | --ssh | --remote-dircomp | --rclone | --keep | -o | --output)
                    [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
                    ((i++))
                    continue
                    ;;
                =) continue ;;
                -*) continue ;;
            esac
        fi
        if [[ -z $command && $positional -eq 0 && -z $verbatim && " $_dircomp_commands " == *" $w "* ]]; then
            command=$w
        else
            ((positional++))
        fi
    done

    if [[ $cur == -* && -z $verbatim ]]; then
        local options=$_dircomp_global_options
        [[ $command == compare ]] && options+=" $_dircomp_compare_options"
        [[ $command == copy ]] && options+=" ${_dircomp_compare_options/--format /} --changed --replace-newer -n --dry-run -y --yes"
        [[ $command == snapshot ]] && options+=" $_dircomp_snapshot_options"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    case $command in
        "")
            # dircomp DIR1 [DIR2], or a command word first
            [[ $positional -eq 0 && -z $verbatim ]] &&
                COMPREPLY=($(compgen -W "$_dircomp_commands" -- "$cur"))
            [[ $positional -lt 2 ]] && _dircomp_dirs "$cur" ""
            ;;
        compare) [[ $positional -lt 2 ]] && _dircomp_sides "$cur" ;;
        copy) [[ $positional -lt 2 ]] && _dircomp_dirs "$cur" "" ;;
        screenshots | snapshot) [[ $positional -lt 1 ]] && _dircomp_dirs "$cur" "" ;;
        run) [[ $positional -lt 1 ]] && COMPREPLY=($(compgen -W "cmpfixed" -- "$cur")) ;;
        qbe)
            local work f
            work=$(_dircomp_work_dir)
            work=${work/#\~/$HOME}
            for f in "$work"/*.[qQ][bB][eE]; do
                [[ -f $f ]] || continue
                f=${f##*/}
                [[ $f == "$cur"* ]] && COMPREPLY+=("$f")
            done
            ;;
    esac
    return 0
}

complete -F _dircomp dircomp
