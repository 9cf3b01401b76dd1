# bash completion for vtunzip                                  -*- shell-script -*-
#
# Installed as share/bash-completion/completions/vtunzip, where bash-completion
# loads it the first time vtunzip is completed; it can also be sourced by hand.
# It needs nothing of bash-completion's own helpers.

# The entry names of an archive, one a line, as `vtunzip l` shows them: the
# column under "Name" of the header, between the two rules. The columns before
# it are as wide as their longest value, so the header says where names start.
_vtunzip_entry_names()
{
    local prog=$1 archive=$2 line col=-1 inside=0
    [[ -f $archive ]] || return 0
    while IFS= read -r line; do
        if ((col < 0)); then
            if [[ $line =~ ^\ *Unpacked\ +Packed\ +Ratio\ +Method\ .*Name$ ]]; then
                col=$((${#line} - 4))
            fi
        elif [[ $line == ------------\ * ]]; then
            ((inside)) && break
            inside=1
        elif ((inside)); then
            printf '%s\n' "${line:col}"
        fi
    done < <("$prog" l -- "$archive" 2>/dev/null </dev/null)
}

_vtunzip()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()

    # What is typed before the word being completed: the command, the archive,
    # and whether the word is the value of an option.
    local -a positional=()
    local i word value_of= ended=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $value_of ]]; then
            # bash breaks "--threads=2" into "--threads", "=" and "2".
            [[ $word == = && $value_of == --* ]] || value_of=
        elif ((ended)) || [[ $word != -?* ]]; then
            positional+=("$word")
        elif [[ $word == -- ]]; then
            ended=1
        elif [[ $word == --*=* ]]; then
            :
        elif [[ $word == --* ]]; then
            case $word in
                --password-file | --max-total-size | --max-ratio | --threads | \
                    --oem-codepage | --ansi-codepage | --names-from)
                    value_of=$word ;;
            esac
        else
            # A cluster of short options: the first one that takes a value
            # takes the rest of the word, or the next word when nothing is left.
            local k c
            for ((k = 1; k < ${#word}; k++)); do
                c=${word:k:1}
                case $c in
                    d | p | x | @)
                        ((k + 1 == ${#word})) && value_of=-$c
                        break ;;
                esac
            done
        fi
    done

    local command=${positional[0]-} archive=${positional[1]-}
    case $command in
        list) command=l ;;
        test) command=t ;;
        extract) command=x ;;
        print) command=p ;;
    esac

    # The value of an option: the option before the word, or --name=value.
    local option=$value_of
    if [[ $cur == = && $option == --* ]]; then
        cur=
    elif ((!ended)) && [[ -z $option && $cur == --*=* ]]; then
        option=${cur%%=*}
        cur=${cur#*=}
    fi
    if [[ -n $option ]]; then
        case $option in
            -d)
                _vtunzip_files -d ;;
            --password-file | --names-from | -@)
                _vtunzip_files -f ;;
            -x)
                _vtunzip_masks "$archive" ;;
            --oem-codepage)
                _vtunzip_words "437 737 775 850 852 855 857 860 861 862 863 864 865 866 869 874 932 936 949 950" ;;
            --ansi-codepage)
                _vtunzip_words "874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258" ;;
            --threads)
                local n
                n=$(getconf _NPROCESSORS_ONLN 2>/dev/null) || n=
                [[ $n =~ ^[0-9]+$ ]] || n=1
                _vtunzip_words "$(seq 1 "$n")" ;;
        esac
        return 0
    fi

    if ((!ended)) && [[ $cur == -* ]]; then
        local options="-q -h --help --version"
        [[ $OSTYPE != cygwin* && $OSTYPE != msys* ]] && options+=" --oem-codepage --ansi-codepage"
        local selecting="-x -@ --names-from -C --case-sensitive -p --password-file --threads
            --max-total-size --max-ratio --allow-overlap --no-size-check"
        case $command in
            l) options+=" -v --verbose --json" ;;
            t) options+=" $selecting" ;;
            x)
                options+=" $selecting -d -j -o -n -f --freshen -u --update -c --to-stdout --force
                    --keep-broken --keep-directory-symlink --no-same-permissions" ;;
            p) options+=" $selecting --force" ;;
            "") options+=" -v --verbose --json $selecting -d -j -o -n -f --freshen -u --update -c
                    --to-stdout --force --keep-broken --keep-directory-symlink --no-same-permissions" ;;
        esac
        _vtunzip_words "$options"
        return 0
    fi

    case ${#positional[@]} in
        0) _vtunzip_words "l list t test x extract p print" ;;
        1) _vtunzip_files -a ;;
        *) [[ $command == [txp] ]] && _vtunzip_masks "$archive" ;;
    esac
    return 0
}

# The words of $1 that begin with the word being completed.
_vtunzip_words()
{
    local -a list
    local w
    # Split on blanks only: "-@" and the like are no patterns here.
    read -r -d '' -a list <<<"$1"
    for w in "${list[@]}"; do
        [[ $w == "$cur"* ]] && COMPREPLY+=("$w")
    done
}

# Files for the word being completed: -d folders, -f any file, -a archives
# (the names archives and split volumes have, else any file). Folders always
# come with them, to walk into.
_vtunzip_files()
{
    local -a found
    compopt -o filenames 2>/dev/null
    if [[ $1 == -d ]]; then
        mapfile -t found < <(compgen -d -- "$cur")
        COMPREPLY=("${found[@]}")
        return
    fi
    mapfile -t found < <(compgen -f -- "$cur")
    if [[ $1 == -a ]]; then
        local -a archives=()
        local f lower
        for f in "${found[@]}"; do
            lower=${f,,}
            if [[ -d $f || $lower == *.zip || $lower == *.z[0-9][0-9] || $lower == *.z[0-9][0-9][0-9] ||
                $lower == *.zip.[0-9][0-9][0-9] || $lower == *.exe || $lower == *.jar ]]; then
                archives+=("$f")
            fi
        done
        # Only folders (or nothing) look like archives: the archive may have
        # any name, so every file is offered.
        local g
        for g in "${archives[@]}"; do
            if [[ ! -d $g ]]; then
                found=("${archives[@]}")
                break
            fi
        done
    fi
    COMPREPLY=("${found[@]}")
}

# The names of the archive's entries that begin with the word being completed,
# quoted for the shell. An archive from standard input, or one that cannot be
# listed, gives none.
_vtunzip_masks()
{
    local archive name quoted
    archive=$(_vtunzip_dequote "$1")
    [[ -n $archive && $archive != - ]] || return 0
    while IFS= read -r name; do
        [[ -n $name ]] || continue
        printf -v quoted '%q' "$name"
        if [[ $quoted == "$cur"* ]]; then
            COMPREPLY+=("$quoted")
        elif [[ $name == "$cur"* ]]; then
            COMPREPLY+=("$name")
        fi
    done < <(_vtunzip_entry_names "$(_vtunzip_dequote "${COMP_WORDS[0]}")" "$archive")
    # A folder goes on into its entries.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# A word as the shell will pass it, for the plain ways of typing a file name: a
# leading ~/, one pair of quotes around it, or backslashes. Nothing is run.
_vtunzip_dequote()
{
    local w=$1
    if [[ $w == \'*\' && ${#w} -ge 2 ]]; then
        w=${w:1:${#w}-2}
    elif [[ $w == \"*\" && ${#w} -ge 2 ]]; then
        w=${w:1:${#w}-2}
    else
        [[ $w == "~/"* ]] && w=$HOME/${w:2}
        local out= i
        for ((i = 0; i < ${#w}; i++)); do
            if [[ ${w:i:1} == \\ ]]; then
                i=$((i + 1))
            fi
            out+=${w:i:1}
        done
        w=$out
    fi
    printf '%s' "$w"
}

complete -F _vtunzip vtunzip
