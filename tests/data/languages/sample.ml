type shape =
  | Circle of float
  | Square of float

let area = function
  | Circle r -> 3.14159 *. r *. r
  | Square s -> s *. s

module Stats = struct
  let total shapes = List.fold_left (fun acc s -> acc +. area s) 0.0 shapes
end

let () = print_float (Stats.total [ Circle 1.0; Square 2.0 ])
