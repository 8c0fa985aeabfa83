# bash completion for packbench-cli: options, their values, files and folders.
#
# The options and what each takes are read from the program's own --help, the algorithm names
# from its --list, once per program path and shell, so the completion follows the program as it
# gains options. Values by the help's placeholder: FILE a file, DIR a folder, LIST the catalogue's
# extensions (comma-separated), MODE of --bwt its three words, NAME[:LEVELS] the tools of --list,
# anything else no guess.

_packbench_cli_learn() {
    local program=${1/#\~/$HOME} line
    [[ ${_packbench_cli_program-} == "$program" ]] && return 0
    _packbench_cli_program=$program
    _packbench_cli_options=()
    _packbench_cli_values=()
    _packbench_cli_algos=()
    _packbench_cli_tools=()
    # An option line: two spaces, the option, then either one space and its placeholder or the
    # gap before its description ("  --runs N          ...", "  --list            ...").
    while IFS= read -r line; do
        if [[ $line =~ ^\ {1,4}(-{1,2}[A-Za-z0-9][A-Za-z0-9-]*)(\ ([A-Z][]A-Z_=/:[]*))?(\ |$) ]]; then
            _packbench_cli_options+=("${BASH_REMATCH[1]}")
            _packbench_cli_values+=("${BASH_REMATCH[3]}")
        fi
    done < <("$program" --help 2>/dev/null)
    # The catalogue's lines start with the name --algos takes; the header and the BWT line don't.
    # The tools' table follows, headed "--tool".
    local table=algos
    while read -r line _; do
        [[ $line == --tool ]] && table=tools
        [[ $line =~ ^[a-z0-9]+$ ]] || continue
        if [[ $table == algos ]]; then
            _packbench_cli_algos+=("$line")
        else
            _packbench_cli_tools+=("$line")
        fi
    done < <("$program" --list 2>/dev/null)
}

# The placeholder the option takes ("" for a flag), or 1 when the option is unknown.
_packbench_cli_placeholder() {
    local i
    for i in "${!_packbench_cli_options[@]}"; do
        if [[ ${_packbench_cli_options[i]} == "$1" ]]; then
            printf '%s' "${_packbench_cli_values[i]}"
            return 0
        fi
    done
    return 1
}

_packbench_cli_value() {
    local option=$1 placeholder=$2 cur=$3 done_part item
    case $placeholder in
        FILE) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
        DIR) compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        LIST)
            # Only the item after the last comma is completed; the ones before stay as typed.
            done_part=
            [[ $cur == *,* ]] && done_part=${cur%,*},
            COMPREPLY=()
            for item in "${_packbench_cli_algos[@]}"; do
                [[ ,$done_part == *,"$item",* ]] && continue
                [[ $item == "${cur##*,}"* ]] && COMPREPLY+=("$done_part$item")
            done
            compopt -o nospace 2>/dev/null
            ;;
        'NAME[:LEVELS]')
            if [[ $option == --tool ]]; then
                mapfile -t COMPREPLY < <(compgen -W "${_packbench_cli_tools[*]}" -- "$cur")
            fi
            ;;
        MODE)
            if [[ $option == --bwt ]]; then
                mapfile -t COMPREPLY < <(compgen -W 'yes no both' -- "$cur")
            fi
            ;;
        *) COMPREPLY=() ;;
    esac
}

_packbench_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev= option placeholder i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    _packbench_cli_learn "${COMP_WORDS[0]}"
    COMPREPLY=()

    # After "--", everything is a file or folder.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
        fi
    done

    # "--option=value": bash splits it at "=" into three words; a word "--option=..." when not.
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        if placeholder=$(_packbench_cli_placeholder "$option") && [[ -n $placeholder ]]; then
            _packbench_cli_value "$option" "$placeholder" "${cur#*=}"
            # The word is replaced whole, so each reply keeps its option.
            COMPREPLY=("${COMPREPLY[@]/#/$option=}")
        fi
        return 0
    fi
    if [[ $cur == = ]]; then
        option=$prev
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    else
        option=$prev
    fi
    if [[ $option == -* ]] && placeholder=$(_packbench_cli_placeholder "$option") &&
        [[ -n $placeholder ]]; then
        _packbench_cli_value "$option" "$placeholder" "$cur"
        return 0
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_packbench_cli_options[*]}" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _packbench_cli packbench-cli
