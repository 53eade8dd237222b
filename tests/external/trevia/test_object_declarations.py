"""The declarations of korvel.external.trevia.object: names, bases, constructor signatures,
nested enumerations and documentation, as app code and editors see them through introspection."""
import abc
import enum
import inspect

import pytest

import korvel.external.trevia.object as trevia

from ...signature import UNDOCUMENTED_ENUM_DOC

# Every class in creation order: its base, whether it is abstract, its nested enumerations in
# body order, and the model builder factories its constructor docstring names.
CLASSES = [
    ('TreviaObject', 'ABC', True, (), ()),
    ('Layer', 'TreviaObject', False, (), ('create_layer',)),
    ('Material', 'object', False, (), ()),
    ('NonLinearFunction', 'TreviaObject', False, ('Type', 'Support'), ('create_nonlinear_function',)),
    ('Subsoil', 'TreviaObject', False, ('C1z',), ('create_subsoil',)),
    ('Orthotropy', 'TreviaObject', False, ('_Type',), ('create_orthotropy',)),
    ('Selection', 'TreviaObject', False, (), ('create_selection',)),
    ('CrossSection', 'TreviaObject', True, (), ()),
    ('RectangularCrossSection', 'CrossSection', False, (), ('create_rectangular_cross_section',)),
    ('CircularCrossSection', 'CrossSection', False, (), ('create_circular_cross_section',)),
    ('CircularHollowCrossSection', 'CrossSection', False, (), ('create_circular_hollow_cross_section',)),
    ('ComposedCrossSection', 'CrossSection', True, (), ()),
    ('CircularComposedCrossSection', 'ComposedCrossSection', False, (), ('create_circular_composed_cross_section',)),
    ('NumericalCrossSection', 'CrossSection', False, (), ('create_numerical_cross_section',)),
    ('LibraryCrossSection', 'CrossSection', False, ('Section',), ('create_library_cross_section',)),
    ('GeneralCrossSectionElement', 'object', False, ('Type',), ('create_general_cross_section_element',)),
    ('GeneralCrossSection', 'CrossSection', False, (), ('create_general_cross_section',)),
    ('Node', 'TreviaObject', False, (), ('create_node',)),
    ('Beam', 'TreviaObject', False, (), ('create_beam',)),
    ('CrossLink', 'TreviaObject', False, (), ('create_cross_link',)),
    ('ArbitraryProfileSpan', 'object', False, ('TypeOfCss', 'Alignment'), ('create_arbitrary_profile_span',)),
    ('ArbitraryProfile', 'TreviaObject', False, ('CDef',), ('create_arbitrary_profile',)),
    ('HingeOnBeam', 'TreviaObject', False, ('Position', 'Freedom'), ('create_hinge_on_beam',)),
    ('HingeOnPlane', 'TreviaObject', False, ('CDef', 'Freedom', 'Origin'), ('create_hinge_on_plane',)),
    ('Plane', 'TreviaObject', False, ('FEMModel', 'Type'), ('create_plane', 'create_circular_plane')),
    ('LineSupport', 'TreviaObject', True, ('Constraint', 'Type', 'Freedom', 'CSys', 'CDef', 'Extent', 'Origin'), ()),
    ('LineSupportLine', 'LineSupport', False, (), ('create_line_support_on_beam',)),
    ('LineSupportSurface', 'LineSupport', False, (), ('create_line_support_on_plane',)),
    ('SurfaceSupportSurface', 'TreviaObject', False, (), ('create_surface_support',)),
    ('OpenSlab', 'TreviaObject', False, (), ('create_open_slab',)),
    ('InternalEdge', 'TreviaObject', False, (), ('create_internal_edge',)),
    ('PointSupport', 'TreviaObject', False, ('Constraint', 'Type', 'Freedom', 'CSys'), ('create_point_support',)),
    ('PointSupportLine', 'TreviaObject', False, ('Freedom', 'CSys', 'CDef', 'Origin'), ('create_point_support_on_beam',)),
    ('RigidArm', 'TreviaObject', False, (), ('create_rigid_arm',)),
    ('SectionOnBeam', 'TreviaObject', False, ('CDef', 'Origin'), ('create_section_on_beam',)),
    ('LoadGroup', 'TreviaObject', False, ('LoadOption', 'RelationOption', 'LoadTypeOption'), ('create_load_group',)),
    ('LoadCase', 'TreviaObject', True, ('ActionType', 'PermanentLoadType', 'VariableLoadType', 'Specification', 'Duration', 'Direction'), ()),
    ('PermanentLoadCase', 'LoadCase', False, (), ('create_permanent_load_case',)),
    ('VariableLoadCase', 'LoadCase', False, (), ('create_variable_load_case',)),
    ('LoadCombination', 'TreviaObject', False, ('Type',), ('create_load_combination',)),
    ('NonLinearLoadCombination', 'TreviaObject', False, ('Type',), ('create_nonlinear_load_combination',)),
    ('ResultClass', 'TreviaObject', False, (), ('create_result_class',)),
    ('IntegrationStrip', 'TreviaObject', False, ('_EffectiveWidthGeometry', '_EffectiveWidthDefinition'), ('create_integration_strip',)),
    ('AveragingStrip', 'TreviaObject', False, ('Type', 'Direction'), ('create_averaging_strip',)),
    ('SectionOnPlane', 'TreviaObject', False, ('Draw',), ('create_section_on_plane',)),
    ('ProjectData', 'TreviaObject', False, (), ()),
    ('MeshSetup', 'TreviaObject', False, (), ()),
    ('SolverSetup', 'TreviaObject', False, (), ()),
    ('Concrete', 'TreviaObject', False, ('ECPart',), ('update_concrete_material',)),
    ('FreeLoad', 'TreviaObject', True, ('Direction', 'Select', 'Type', 'Validity', 'CSys', 'Location'), ('create_free_point_load', 'create_free_line_load', 'create_free_surface_load')),
    ('FreeLineLoad', 'FreeLoad', False, ('Distribution',), ('create_free_line_load',)),
    ('FreePointLoad', 'FreeLoad', False, (), ('create_free_point_load',)),
    ('FreeSurfaceLoad', 'FreeLoad', False, ('Distribution',), ('create_free_surface_load',)),
    ('LineLoad', 'TreviaObject', False, ('CSys', 'CDef', 'Direction', 'Distribution', 'Origin', 'Type'), ('create_line_load',)),
    ('LineMomentOnBeam', 'TreviaObject', False, ('CDef', 'Direction', 'Origin'), ('create_line_moment_on_beam',)),
    ('LineMomentOnPlane', 'TreviaObject', False, ('CDef', 'Direction', 'Origin'), ('create_line_moment_on_plane',)),
    ('LineForceSurface', 'TreviaObject', False, ('CSys', 'Direction', 'Distribution', 'Location', 'CDef', 'Origin'), ('create_line_load_on_plane',)),
    ('PointLoadNode', 'TreviaObject', False, ('CSys', 'Direction'), ('create_point_load_node',)),
    ('PointLoad', 'TreviaObject', False, ('CSys', 'CDef', 'Direction', 'Distribution', 'Origin', 'Type'), ('create_point_load',)),
    ('PointMomentNode', 'TreviaObject', False, ('CSys', 'Direction'), ('create_point_moment_node',)),
    ('SurfaceLoad', 'TreviaObject', False, ('Direction', 'Type', 'CSys', 'Location'), ('create_surface_load',)),
    ('ThermalLoad', 'TreviaObject', False, ('Distribution', 'CDef', 'Origin'), ('create_thermal_load',)),
    ('ThermalSurfaceLoad', 'TreviaObject', False, ('Distribution',), ('create_thermal_surface_load',)),
]

# The constructors as plain defs would declare them, evaluated in the class body (the enumeration
# defaults name members of the class's own or of FreeLoad's enumerations).
SIGNATURES = {
    'TreviaObject': "self, object_id: 'int', name: 'str'",
    'Layer': (
        "self, object_id: 'int', name: 'str', comment: 'str' = None, "
        "structural_model_only: 'bool' = None, current_used_activity: 'bool' = None"
    ),
    'Material': "self, object_id: 'int', name: 'str'",
    'NonLinearFunction': (
        "self, object_id: 'int', name: 'str', function_type: 'Type', positive_end: 'Support', "
        "negative_end: 'Support', impulse: 'List[Tuple[float, float]]'"
    ),
    'Subsoil': (
        "self, object_id: 'int', name: 'str', stiffness: 'float', c1x: 'float' = None, "
        "c1y: 'float' = None, c1z: 'C1z' = None, nonlinear_function: 'NonLinearFunction' = None, "
        "c2x: 'float' = None, c2y: 'float' = None, is_drained: 'bool' = None, "
        "water_air_in_clay_subgrade: 'bool' = None, specific_weight: 'float' = None, "
        "fi: 'float' = None, sigma_oc: 'float' = None, c: 'float' = None, cu: 'float' = None"
    ),
    'Orthotropy': (
        "self, object_id: 'int', name: 'str', material: 'Material', thickness: 'float', "
        "D11: 'float' = None, D22: 'float' = None, D12: 'float' = None, D33: 'float' = None, "
        "D44: 'float' = None, D55: 'float' = None, d11: 'float' = None, d22: 'float' = None, "
        "d12: 'float' = None, d33: 'float' = None, kxy: 'float' = None, kyx: 'float' = None"
    ),
    'Selection': "self, object_id: 'int', name: 'str', objects: 'List[dict]'",
    'CrossSection': "self, object_id: 'int', name: 'str', material: 'Material'",
    'RectangularCrossSection': (
        "self, object_id: 'int', name: 'str', material: 'Material', width: 'float', "
        "height: 'float'"
    ),
    'CircularCrossSection': "self, object_id: 'int', name: 'str', material: 'Material', diameter: 'float'",
    'CircularHollowCrossSection': (
        "self, object_id: 'int', name: 'str', material: 'Material', diameter: 'float', "
        "thickness: 'float'"
    ),
    'ComposedCrossSection': "self, object_id: 'int', name: 'str', material: 'Material', material_2: 'Material'",
    'CircularComposedCrossSection': (
        "self, object_id: 'int', name: 'str', material: 'Material', material_2: 'Material', "
        "diameter: 'float', thickness: 'float'"
    ),
    'NumericalCrossSection': (
        "self, object_id: 'int', name: 'str', material: 'Material', *, A: 'float' = None, "
        "Ay: 'float' = None, Az: 'float' = None, AL: 'float' = None, AD: 'float' = None, "
        "cYUCS: 'float' = None, cZUCS: 'float' = None, alpha: 'float' = None, Iy: 'float' = None, "
        "Iz: 'float' = None, Wely: 'float' = None, Welz: 'float' = None, Wply: 'float' = None, "
        "Wplz: 'float' = None, Mply_plus: 'float' = None, Mply_min: 'float' = None, "
        "Mplz_plus: 'float' = None, Mplz_min: 'float' = None, dy: 'float' = None, "
        "dz: 'float' = None, It: 'float' = None, Iw: 'float' = None, beta_y: 'float' = None, "
        "beta_z: 'float' = None"
    ),
    'LibraryCrossSection': (
        "self, object_id: 'int', name: 'str', material: 'Material', section: 'Section', "
        "profile: 'str'"
    ),
    'GeneralCrossSectionElement': (
        "self, name: 'str', element_type: 'Type', points: 'Sequence[Tuple[float, float]]', *, "
        "material: 'Material' = None"
    ),
    'GeneralCrossSection': (
        "self, object_id: 'int', name: 'str', material: 'Material', "
        "elements: 'Sequence[GeneralCrossSectionElement]'"
    ),
    'Node': "self, object_id: 'int', name: 'str', x: 'float', y: 'float', z: 'float'",
    'Beam': (
        "self, object_id: 'int', name: 'str', begin_node: 'Node', end_node: 'Node', "
        "cross_section: 'CrossSection', ez: 'float' = None, lcs_rotation: 'float' = None, "
        "layer: 'Layer' = None"
    ),
    'CrossLink': "self, object_id: 'int', name: 'str', beam_1: 'Beam', beam_2: 'Beam'",
    'ArbitraryProfileSpan': (
        "self, length: 'float', type_of_css: 'TypeOfCss', cross_section_start: 'CrossSection', "
        "cross_section_end: 'CrossSection', alignment: 'Alignment'"
    ),
    'ArbitraryProfile': (
        "self, object_id: 'int', name: 'str', beam: 'Beam', c_def: 'CDef', "
        "cross_section: 'CrossSection', spans: 'List[ArbitraryProfileSpan]'"
    ),
    'HingeOnBeam': (
        "self, object_id: 'int', name: 'str', beam: 'Beam', position: 'Position', "
        "freedom_ux: 'Freedom' = Freedom.FREE, freedom_uy: 'Freedom' = Freedom.FREE, "
        "freedom_uz: 'Freedom' = Freedom.FREE, freedom_fix: 'Freedom' = Freedom.FREE, "
        "freedom_fiy: 'Freedom' = Freedom.FREE, freedom_fiz: 'Freedom' = Freedom.FREE, "
        "stiffness_ux: 'float' = 0, stiffness_uy: 'float' = 0, stiffness_uz: 'float' = 0, "
        "stiffness_fix: 'float' = 0, stiffness_fiy: 'float' = 0, stiffness_fiz: 'float' = 0"
    ),
    'HingeOnPlane': (
        'self, object_id: \'int\', name: \'str\', edge: "Union[Tuple[\'Plane\', int], \'InternalEdge\']", '
        "ux: 'Freedom' = None, stiffness_ux: 'float' = None, uy: 'Freedom' = None, "
        "stiffness_uy: 'float' = None, uz: 'Freedom' = None, stiffness_uz: 'float' = None, "
        "fix: 'Freedom' = None, stiffness_fix: 'float' = None, c_def: 'CDef' = None, "
        "position_x1: 'float' = None, position_x2: 'float' = None, origin: 'Origin' = None"
    ),
    'Plane': (
        "self, object_id: 'int', name: 'str', thickness: 'float', material: 'Material', *, "
        "plane_type: 'Type' = None, layer: 'Layer' = None, corner_nodes: 'List[Node]' = None, "
        "internal_nodes: 'List[Node]' = None, swap_orientation: 'bool' = None, "
        "lcs_rotation: 'float' = None, fem_model: 'FEMModel' = None, "
        'orthotropy: "\'Orthotropy\'" = None, center_node: \'Node\' = None, '
        "vertex_node: 'Node' = None, axis: 'Tuple[float, float, float]' = None"
    ),
    'LineSupport': (
        "self, object_id: 'int', name: 'str', x: 'Freedom' = None, stiffness_x: 'float' = None, "
        "function_x: 'NonLinearFunction' = None, y: 'Freedom' = None, stiffness_y: 'float' = None, "
        "function_y: 'NonLinearFunction' = None, z: 'Freedom' = None, stiffness_z: 'float' = None, "
        "function_z: 'NonLinearFunction' = None, rx: 'Freedom' = None, "
        "stiffness_rx: 'float' = None, function_rx: 'NonLinearFunction' = None, "
        "ry: 'Freedom' = None, stiffness_ry: 'float' = None, "
        "function_ry: 'NonLinearFunction' = None, rz: 'Freedom' = None, "
        "stiffness_rz: 'float' = None, function_rz: 'NonLinearFunction' = None, "
        "c_sys: 'CSys' = None, c_def: 'CDef' = None, position_x1: 'float' = None, "
        "position_x2: 'float' = None, origin: 'Origin' = None"
    ),
    'LineSupportLine': (
        "self, object_id: 'int', name: 'str', beam: 'Beam', x: 'LineSupport.Freedom' = None, "
        "stiffness_x: 'float' = None, function_x: 'NonLinearFunction' = None, "
        "y: 'LineSupport.Freedom' = None, stiffness_y: 'float' = None, "
        "function_y: 'NonLinearFunction' = None, z: 'LineSupport.Freedom' = None, "
        "stiffness_z: 'float' = None, function_z: 'NonLinearFunction' = None, "
        "rx: 'LineSupport.Freedom' = None, stiffness_rx: 'float' = None, "
        "function_rx: 'NonLinearFunction' = None, ry: 'LineSupport.Freedom' = None, "
        "stiffness_ry: 'float' = None, function_ry: 'NonLinearFunction' = None, "
        "rz: 'LineSupport.Freedom' = None, stiffness_rz: 'float' = None, "
        "function_rz: 'NonLinearFunction' = None, c_sys: 'LineSupport.CSys' = None, "
        "extent: 'LineSupport.Extent' = None, c_def: 'LineSupport.CDef' = None, "
        "position_x1: 'float' = None, position_x2: 'float' = None, "
        "origin: 'LineSupport.Origin' = None"
    ),
    'LineSupportSurface': (
        'self, object_id: \'int\', name: \'str\', edge: "Union[Tuple[Plane, int], \'InternalEdge\']", '
        "x: 'LineSupport.Freedom' = None, stiffness_x: 'float' = None, "
        "y: 'LineSupport.Freedom' = None, stiffness_y: 'float' = None, "
        "z: 'LineSupport.Freedom' = None, stiffness_z: 'float' = None, "
        "rx: 'LineSupport.Freedom' = None, stiffness_rx: 'float' = None, "
        "ry: 'LineSupport.Freedom' = None, stiffness_ry: 'float' = None, "
        "rz: 'LineSupport.Freedom' = None, stiffness_rz: 'float' = None, "
        "c_sys: 'LineSupport.CSys' = None, c_def: 'LineSupport.CDef' = None, "
        "position_x1: 'float' = None, position_x2: 'float' = None, "
        "origin: 'LineSupport.Origin' = None"
    ),
    'SurfaceSupportSurface': "self, object_id: 'int', name: 'str', plane: 'Plane', subsoil: 'Subsoil'",
    'OpenSlab': "self, object_id: 'int', name: 'str', plane: 'Plane', corner_nodes: 'List[Node]'",
    'InternalEdge': "self, object_id: 'int', name: 'str', plane: 'Plane', node_1: 'Node', node_2: 'Node'",
    'PointSupport': (
        "self, object_id: 'int', name: 'str', node: 'Node', spring_type: 'Type', "
        "freedom: 'Tuple[Freedom, Freedom, Freedom, Freedom, Freedom, Freedom]', "
        "stiffness: 'Tuple[float, float, float, float, float, float]', c_sys: 'CSys', "
        "default_size: 'float' = 0.2, angle: 'Tuple[float, float, float]' = None"
    ),
    'PointSupportLine': (
        "self, object_id: 'int', name: 'str', beam: 'Beam', "
        'x: "\'PointSupportLine.Freedom\'" = None, stiffness_x: \'float\' = None, '
        'y: "\'PointSupportLine.Freedom\'" = None, stiffness_y: \'float\' = None, '
        'z: "\'PointSupportLine.Freedom\'" = None, stiffness_z: \'float\' = None, '
        'rx: "\'PointSupportLine.Freedom\'" = None, stiffness_rx: \'float\' = None, '
        'ry: "\'PointSupportLine.Freedom\'" = None, stiffness_ry: \'float\' = None, '
        'rz: "\'PointSupportLine.Freedom\'" = None, stiffness_rz: \'float\' = None, '
        'default_size: \'float\' = None, c_sys: "\'PointSupportLine.CSys\'" = None, '
        'c_def: "\'PointSupportLine.CDef\'" = None, position_x: \'float\' = None, '
        'origin: "\'PointSupportLine.Origin\'" = None, repeat: \'int\' = None, '
        "delta_x: 'float' = None"
    ),
    'RigidArm': (
        "self, object_id: 'int', name: 'str', master_node: 'Node', slave_node: 'Node', "
        "hinge_on_master: 'bool', hinge_on_slave: 'bool'"
    ),
    'SectionOnBeam': (
        "self, object_id: 'int', name: 'str', beam: 'Beam', c_def: 'CDef', position_x: 'float', "
        "origin: 'Origin', repeat: 'int', delta_x: 'float'"
    ),
    'LoadGroup': (
        "self, object_id: 'int', name: 'str', load_option: 'LoadOption', "
        "relation: 'RelationOption' = None, load_type: 'LoadTypeOption' = None"
    ),
    'LoadCase': (
        "self, object_id: 'int', name: 'str', description: 'str', action_type: 'ActionType', "
        "load_group: 'LoadGroup'"
    ),
    'PermanentLoadCase': (
        "self, object_id: 'int', name: 'str', description: 'str', load_group: 'LoadGroup', "
        "load_type: 'LoadCase.PermanentLoadType', direction: 'LoadCase.Direction' = None, "
        "primary_effect: 'LoadCase' = None"
    ),
    'VariableLoadCase': (
        "self, object_id: 'int', name: 'str', description: 'str', load_group: 'LoadGroup', "
        "load_type: 'LoadCase.VariableLoadType', specification: 'LoadCase.Specification' = None, "
        "duration: 'LoadCase.Duration' = None, primary_effect: 'LoadCase' = None, "
        "master: 'str' = None"
    ),
    'LoadCombination': (
        "self, object_id: 'int', name: 'str', combination_type: 'Type', "
        "load_cases: 'Dict[LoadCase, float]', *, description: 'str' = None"
    ),
    'NonLinearLoadCombination': (
        "self, object_id: 'int', name: 'str', combination_type: 'Type', "
        "load_cases: 'Dict[LoadCase, float]', *, description: 'str' = None"
    ),
    'ResultClass': (
        "self, object_id: 'int', name: 'str', combinations: 'List[LoadCombination]', "
        "nonlinear_combinations: 'List[NonLinearLoadCombination]'"
    ),
    'IntegrationStrip': (
        "self, object_id: 'int', name: 'str', plane: 'Plane', point_1: 'Tuple[float, float, "
        "float]', point_2: 'Tuple[float, float, float]', width: 'float', "
        "effective_width_geometry: '_EffectiveWidthGeometry' = _EffectiveWidthGeometry.CONSTANT_SYMMETRIC, "
        "effective_width_definition: '_EffectiveWidthDefinition' = _EffectiveWidthDefinition.WIDTH"
    ),
    'AveragingStrip': (
        "self, object_id: 'int', name: 'str', plane: 'Plane', strip_type: 'Type', "
        "point_1: 'Tuple[float, float, float]', width: 'float', length: 'float', angle: 'float', "
        "direction: 'Direction'"
    ),
    'SectionOnPlane': (
        "self, object_id: 'int', name: 'str', point_1: 'Tuple[float, float, float]', "
        'point_2: \'Tuple[float, float, float]\', draw: "\'SectionOnPlane.Draw\'" = None, '
        "direction_of_cut: 'Tuple[float, float, float]' = None"
    ),
    'ProjectData': (
        "self, *, name: 'str' = None, part: 'str' = None, description: 'str' = None, "
        "author: 'str' = None, date: 'str' = None"
    ),
    'MeshSetup': (
        "self, *, average_1d: 'float' = 1.0, average_2d: 'float' = 1.0, "
        "division_2d_1d: 'int' = 50"
    ),
    'SolverSetup': (
        "self, *, neglect_shear_force_deformation: 'bool' = None, bending_theory: 'str' = None, "
        "solver_type: 'str' = None, number_of_sections: 'float' = None, "
        "reinforcement_coefficient: 'float' = None"
    ),
    'Concrete': (
        "self, object_id: 'int', name: 'str', part: 'ECPart', thermal_expansion: 'float' = None, "
        "unit_mass: 'float' = None, wet_density: 'float' = None, e_modulus: 'float' = None, "
        "poisson: 'float' = None, g_modulus: 'float' = None, log_decrement: 'float' = None, "
        "specific_heat: 'float' = None, thermal_conductivity: 'float' = None, *, "
        "fck: 'float' = None"
    ),
    'FreeLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', direction: 'Direction', "
        "select: 'Select', validity: 'Validity' = None, load_type: 'Type' = None, "
        "c_sys: 'CSys' = None"
    ),
    'FreeLineLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', point_1: 'Tuple[float, "
        "float]', point_2: 'Tuple[float, float]', direction: 'FreeLoad.Direction', "
        "magnitude_1: 'float', magnitude_2: 'float', "
        "distribution: 'Distribution' = Distribution.TRAPEZOIDAL, "
        "validity: 'FreeLoad.Validity' = FreeLoad.Validity.ALL, "
        "load_type: 'FreeLoad.Type' = FreeLoad.Type.FORCE, "
        "select: 'FreeLoad.Select' = FreeLoad.Select.AUTO, "
        "system: 'FreeLoad.CSys' = FreeLoad.CSys.GLOBAL, "
        "location: 'FreeLoad.Location' = FreeLoad.Location.LENGTH"
    ),
    'FreePointLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', "
        "direction: 'FreeLoad.Direction', magnitude: 'float', position: 'Tuple[float, float]', "
        "load_type: 'FreeLoad.Type' = FreeLoad.Type.FORCE, "
        "validity: 'FreeLoad.Validity' = FreeLoad.Validity.ALL, "
        "select: 'FreeLoad.Select' = FreeLoad.Select.AUTO, "
        "system: 'FreeLoad.CSys' = FreeLoad.CSys.GLOBAL"
    ),
    'FreeSurfaceLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', "
        "direction: 'FreeLoad.Direction', q1: 'float', q2: 'float' = None, q3: 'float' = None, "
        "points: 'List[Tuple[float, float]]' = None, distribution: 'Distribution' = None, "
        "load_type: 'FreeLoad.Type' = None, validity: 'FreeLoad.Validity' = None, "
        "system: 'FreeLoad.CSys' = None, location: 'FreeLoad.Location' = None, "
        "selection: 'List[Plane]' = None"
    ),
    'LineLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', beam: 'Beam', "
        "load_type: 'Type', distribution: 'Distribution', load_start: 'float', load_end: 'float', "
        "direction: 'Direction', c_sys: 'CSys', position_start: 'float', position_end: 'float', "
        "c_def: 'CDef', origin: 'Origin', ey: 'float', ez: 'float'"
    ),
    'LineMomentOnBeam': (
        "self, object_id: 'int', name: 'str', beam: 'Beam', load_case: 'LoadCase', m1: 'float', "
        "m2: 'float' = None, direction: 'Direction' = None, c_def: 'CDef' = None, "
        "position_x1: 'float' = None, position_x2: 'float' = None, origin: 'Origin' = None"
    ),
    'LineMomentOnPlane': (
        'self, object_id: \'int\', name: \'str\', edge: "Union[Tuple[Plane, int], \'InternalEdge\']", '
        "load_case: 'LoadCase', m1: 'float', m2: 'float' = None, direction: 'Direction' = None, "
        "c_def: 'CDef' = None, position_x1: 'float' = None, position_x2: 'float' = None, "
        "origin: 'Origin' = None"
    ),
    'LineForceSurface': (
        'self, object_id: \'int\', name: \'str\', edge: "Union[Tuple[\'Plane\', int], \'InternalEdge\']", '
        "load_case: 'LoadCase', p1: 'float', p2: 'float' = None, direction: 'Direction' = None, "
        "location: 'Location' = None, c_sys: 'CSys' = None, c_def: 'CDef' = None, "
        "position_x1: 'float' = None, position_x2: 'float' = None, origin: 'Origin' = None"
    ),
    'PointLoadNode': (
        "self, object_id: 'int', name: 'str', node: 'Node', load_case: 'LoadCase', load: 'float', "
        "direction: 'Direction' = None, c_sys: 'CSys' = None, angle: 'Tuple[float, float, "
        "float]' = None"
    ),
    'PointLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', beam: 'Beam', "
        "direction: 'Direction', load_type: 'Type', load_value: 'float', c_sys: 'CSys' = None, "
        "c_def: 'CDef' = None, position_x: 'float' = None, origin: 'Origin' = None, "
        "repeat: 'int' = None, ey: 'float' = None, ez: 'float' = None, *, angle: 'Tuple[float, "
        "float, float]' = None"
    ),
    'PointMomentNode': (
        "self, object_id: 'int', name: 'str', node: 'Node', load_case: 'LoadCase', load: 'float', "
        "direction: 'Direction', c_sys: 'CSys'"
    ),
    'SurfaceLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', plane: 'Plane', "
        "direction: 'Direction', load_type: 'Type', load_value: 'float', c_sys: 'CSys', "
        "location: 'Location'"
    ),
    'ThermalLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', beam: 'Beam', "
        "distribution: 'Distribution', delta: 'float', left_delta: 'float', right_delta: 'float', "
        "top_delta: 'float', bottom_delta: 'float', position_start: 'float', "
        "position_end: 'float', c_def: 'CDef', origin: 'Origin'"
    ),
    'ThermalSurfaceLoad': (
        "self, object_id: 'int', name: 'str', load_case: 'LoadCase', plane: 'Plane', "
        "delta: 'float' = None, top_delta: 'float' = None, bottom_delta: 'float' = None"
    ),
}

# Every nested enumeration with its members in order.
ENUMS = {
    'NonLinearFunction.Type': 'TRANSLATION=0 ROTATION=1 NONLINEAR_SUBSOIL=2',
    'NonLinearFunction.Support': 'RIGID=0 FREE=1 FLEXIBLE=2',
    'Subsoil.C1z': 'FLEXIBLE=0 NONLINEAR_FUNCTION=1',
    'Orthotropy._Type': 'STANDARD=3',
    'LibraryCrossSection.Section': (
        'I=1 RECTANGULAR_HOLLOW=2 CIRCULAR_HOLLOW=3 L=4 CHANNEL=5 T=6 FULL_RECTANGULAR=7 '
        'FULL_CIRCULAR=11 ASYMMETRIC_I=101 ROLLED_Z=102 GENERAL_COLD_FORMED=110 '
        'COLD_FORMED_ANGLE=111 COLD_FORMED_CHANNEL=112 COLD_FORMED_Z=113 COLD_FORMED_C=114 '
        'COLD_FORMED_OMEGA=115 COLD_FORMED_C_EAVES_BEAM=116 COLD_FORMED_C_PLUS=117 '
        'COLD_FORMED_ZED=118 COLD_FORMED_ZED_ASYMMETRIC_LIPS=119 COLD_FORMED_ZED_INCLINED_LIP=120 '
        'COLD_FORMED_SIGMA=121 COLD_FORMED_SIGMA_STIFFENED=122 COLD_FORMED_SIGMA_PLUS=123 '
        'COLD_FORMED_SIGMA_EAVES_BEAM=124 COLD_FORMED_SIGMA_PLUS_EAVES_BEAM=125 '
        'COLD_FORMED_ZED_BOTH_LIPS_INCLINED=126 COLD_FORMED_I_PLUS=127 COLD_FORMED_IS_PLUS=128 '
        'COLD_FORMED_SIGMA_ASYMMETRIC=129 COLD_FORMED_2C=130 RAIL_TYPE_KA=150 RAIL_TYPE_KF=151 '
        'RAIL_TYPE_KG=152 SFB=153 IFBA=154 IFBB=155 THQ=156 VIRTUAL_JOIST=160 MINUS_L=1002'
    ),
    'GeneralCrossSectionElement.Type': 'POLYGON=0 OPENING=1',
    'ArbitraryProfileSpan.TypeOfCss': 'PRISMATIC=0 PARAM_HAUNCH=1 TWO_CSS=2',
    'ArbitraryProfileSpan.Alignment': (
        'DEFAULT=0 CENTER_LINE=1 TOP_SURFACE=2 BOTTOM_SURFACE=3 LEFT_SURFACE=4 RIGHT_SURFACE=5 '
        'TOP_LEFT=6 TOP_RIGHT=7 BOTTOM_LEFT=8 BOTTOM_RIGHT=9'
    ),
    'ArbitraryProfile.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'HingeOnBeam.Position': 'BEGIN=0 END=1 BOTH=2',
    'HingeOnBeam.Freedom': 'FREE=0 RIGID=1 FLEXIBLE=2',
    'HingeOnPlane.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'HingeOnPlane.Freedom': 'FREE=0 RIGID=1 FLEXIBLE=2',
    'HingeOnPlane.Origin': 'FROM_START=0 FROM_END=1',
    'Plane.FEMModel': 'ISOTROPIC=0 ORTHOTROPIC=1',
    'Plane.Type': 'PLATE=0 WALL=1 SHELL=2',
    'LineSupport.Constraint': 'FIXED=0 HINGED=1 SLIDING=2 CUSTOM=3',
    'LineSupport.Type': 'LINE=0 FOUNDATION_STRIP=1 WALL=2',
    'LineSupport.Freedom': (
        'FREE=0 RIGID=1 FLEXIBLE=2 RIGID_PRESS_ONLY=3 RIGID_TENSION_ONLY=4 FLEXIBLE_PRESS_ONLY=5 '
        'FLEXIBLE_TENSION_ONLY=6 NONLINEAR=7'
    ),
    'LineSupport.CSys': 'GLOBAL=0 LOCAL=1',
    'LineSupport.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'LineSupport.Extent': 'FULL=0 SPAN=1',
    'LineSupport.Origin': 'FROM_START=0 FROM_END=1',
    'PointSupport.Constraint': 'FIXED=0 HINGED=1 SLIDING=2 CUSTOM=3',
    'PointSupport.Type': 'STANDARD=0 PAD_FOUNDATION=1 COLUMN=2',
    'PointSupport.Freedom': 'FREE=0 RIGID=1 FLEXIBLE=2',
    'PointSupport.CSys': 'GLOBAL=0 LOCAL=1',
    'PointSupportLine.Freedom': 'FREE=0 RIGID=1 FLEXIBLE=2',
    'PointSupportLine.CSys': 'GLOBAL=0 LOCAL=1',
    'PointSupportLine.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'PointSupportLine.Origin': 'FROM_START=0 FROM_END=1',
    'SectionOnBeam.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'SectionOnBeam.Origin': 'FROM_START=0 FROM_END=1',
    'LoadGroup.LoadOption': 'PERMANENT=0 VARIABLE=1 ACCIDENTAL=2 SEISMIC=3',
    'LoadGroup.RelationOption': 'STANDARD=0 EXCLUSIVE=1 TOGETHER=2',
    'LoadGroup.LoadTypeOption': (
        'CAT_A=0 CAT_B=1 CAT_C=2 CAT_D=3 CAT_E=4 CAT_F=5 CAT_G=6 CAT_H=7 SNOW=8 WIND=11 '
        'TEMPERATURE=12 RAIN_WATER=20 CONSTRUCTION_LOADS=21'
    ),
    'LoadCase.ActionType': 'PERMANENT=0 VARIABLE=1',
    'LoadCase.PermanentLoadType': 'SELF_WEIGHT=0 STANDARD=1 PRIMARY_EFFECT=2',
    'LoadCase.VariableLoadType': 'STATIC=0 PRIMARY_EFFECT=1',
    'LoadCase.Specification': 'STANDARD=100 TEMPERATURE=101 STATIC_WIND=102 EARTHQUAKE=103 SNOW=104',
    'LoadCase.Duration': 'LONG=0 MEDIUM=1 SHORT=2 INSTANTANEOUS=3',
    'LoadCase.Direction': 'NEG_Z=0 POS_Z=1 NEG_Y=2 POS_Y=3 NEG_X=4 POS_X=5',
    'LoadCombination.Type': (
        'ENVELOPE_ULTIMATE=0 ENVELOPE_SERVICEABILITY=1 LINEAR_ULTIMATE=2 LINEAR_SERVICEABILITY=3 '
        'EN_ULS_SET_B=4 EN_ACC_ONE=5 EN_ACC_TWO=6 EN_SEISMIC=7 EN_SLS_CHAR=8 EN_SLS_FREQ=9 '
        'EN_SLS_QUASI=10 EN_ULS_SET_C=11'
    ),
    'NonLinearLoadCombination.Type': 'ULTIMATE=0 SERVICEABILITY=1',
    'IntegrationStrip._EffectiveWidthGeometry': 'CONSTANT_SYMMETRIC=0 CONSTANT_ASYMMETRIC=1',
    'IntegrationStrip._EffectiveWidthDefinition': 'WIDTH=0 NUMBER_OF_THICKNESS=1',
    'AveragingStrip.Type': 'POINT=1',
    'AveragingStrip.Direction': 'LONGITUDINAL=0 PERPENDICULAR=1 BOTH=2 NONE=3',
    'SectionOnPlane.Draw': 'UPRIGHT_TO_ELEMENT=0 ELEMENT_PLANE=1 X_DIRECTION=2 Y_DIRECTION=3 Z_DIRECTION=4',
    'Concrete.ECPart': 'GENERAL=0 BRIDGES=1',
    'FreeLoad.Direction': 'X=0 Y=1 Z=2',
    'FreeLoad.Select': 'AUTO=0 SELECT=1',
    'FreeLoad.Type': 'FORCE=0',
    'FreeLoad.Validity': 'ALL=0 NEG_Z=1 POS_Z=2 FROM_TO=3 ZERO_Z=4 NEG_Z_INCL_ZERO=5 POS_Z_INCL_ZERO=6',
    'FreeLoad.CSys': 'GLOBAL=0 MEMBER_LCS=1 LOAD_LCS=2',
    'FreeLoad.Location': 'LENGTH=0 PROJECTION=1',
    'FreeLineLoad.Distribution': 'UNIFORM=0 TRAPEZOIDAL=1',
    'FreeSurfaceLoad.Distribution': 'UNIFORM=0 DIR_X=1 DIR_Y=2 POINTS=3',
    'LineLoad.CSys': 'GLOBAL=0 LOCAL=1',
    'LineLoad.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'LineLoad.Direction': 'X=0 Y=1 Z=2',
    'LineLoad.Distribution': 'UNIFORM=0 TRAPEZOIDAL=1',
    'LineLoad.Origin': 'FROM_START=0 FROM_END=1',
    'LineLoad.Type': 'FORCE=0 SELF_WEIGHT=1',
    'LineMomentOnBeam.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'LineMomentOnBeam.Direction': 'X=0 Y=1 Z=2',
    'LineMomentOnBeam.Origin': 'FROM_START=0 FROM_END=1',
    'LineMomentOnPlane.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'LineMomentOnPlane.Direction': 'X=0 Y=1 Z=2',
    'LineMomentOnPlane.Origin': 'FROM_START=0 FROM_END=1',
    'LineForceSurface.CSys': 'GLOBAL=0 LOCAL=1',
    'LineForceSurface.Direction': 'X=0 Y=1 Z=2',
    'LineForceSurface.Distribution': 'UNIFORM=0 TRAPEZOIDAL=1',
    'LineForceSurface.Location': 'LENGTH=0 PROJECTION=1',
    'LineForceSurface.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'LineForceSurface.Origin': 'FROM_START=0 FROM_END=1',
    'PointLoadNode.CSys': 'GLOBAL=0 LOCAL=1',
    'PointLoadNode.Direction': 'X=0 Y=1 Z=2',
    'PointLoad.CSys': 'GLOBAL=0 LOCAL=1',
    'PointLoad.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'PointLoad.Direction': 'X=0 Y=1 Z=2',
    'PointLoad.Distribution': 'UNIFORM=0 TRAPEZOIDAL=1',
    'PointLoad.Origin': 'FROM_START=0 FROM_END=1',
    'PointLoad.Type': 'FORCE=0',
    'PointMomentNode.CSys': 'GLOBAL=0 LOCAL=1',
    'PointMomentNode.Direction': 'X=0 Y=1 Z=2',
    'SurfaceLoad.Direction': 'X=0 Y=1 Z=2',
    'SurfaceLoad.Type': 'FORCE=0 SELF_WEIGHT=1',
    'SurfaceLoad.CSys': 'GLOBAL=0 LOCAL=1',
    'SurfaceLoad.Location': 'LENGTH=0 PROJECTION=1',
    'ThermalLoad.Distribution': 'CONSTANT=0 LINEAR=1',
    'ThermalLoad.CDef': 'ABSOLUTE=0 RELATIVE=1',
    'ThermalLoad.Origin': 'FROM_START=0 FROM_END=1',
    'ThermalSurfaceLoad.Distribution': 'CONSTANT=0 LINEAR=1',
}

PLAIN_CLASSES = {"Material", "GeneralCrossSectionElement", "ArbitraryProfileSpan"}
FACTORY_SENTENCE = "Do not use this __init__ directly, but create the object by :meth:`~.trevia.Model."


def enum_classes(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, type) and issubclass(value, enum.Enum)]


def test_all_lists_the_classes_sorted():
    names = [row[0] for row in CLASSES]
    assert trevia.__all__ == sorted(names)
    namespace = {}
    exec("from korvel.external.trevia.object import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(names)


def test_module_namespace():
    assert trevia.__doc__ is None
    assert trevia.ABC is abc.ABC and trevia.abstractmethod is abc.abstractmethod and trevia.Enum is enum.Enum
    import typing
    for name in ("Dict", "Tuple", "List", "Union", "Any", "Optional", "Sequence"):
        assert getattr(trevia, name) is getattr(typing, name)
    module_names = [name for name in vars(trevia) if not name.startswith("__")]
    assert module_names[-len(CLASSES):] == [row[0] for row in CLASSES]


@pytest.mark.parametrize("name, base, abstract, enums, factories", CLASSES, ids=[row[0] for row in CLASSES])
def test_class(name, base, abstract, enums, factories):
    cls = getattr(trevia, name)
    assert cls.__module__ == "korvel.external.trevia.object"
    assert cls.__qualname__ == name
    assert [b.__name__ for b in cls.__bases__] == [base]
    assert inspect.isabstract(cls) is abstract
    if name in PLAIN_CLASSES:
        assert type(cls) is type and not issubclass(cls, trevia.TreviaObject)
    else:
        assert type(cls) is abc.ABCMeta and issubclass(cls, trevia.TreviaObject)
    # The body: nested enumerations first, then the constructor, then properties and methods.
    body = [k for k in vars(cls) if not k.startswith(("__", "_abc_")) or k == "__init__"]
    assert body[: len(enums) + 1] == [*enums, "__init__"]
    assert enum_classes(cls) == list(enums)
    extra = [k for k, v in vars(cls).items() if not k.startswith(("__", "_abc_")) and not callable(v)
             and not isinstance(v, property)]
    assert extra == []
    doc = cls.__init__.__doc__
    for factory in factories:
        assert f"Model.{factory}`" in doc
    if abstract and name != "FreeLoad":
        assert doc is None


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_constructor_signature_matches_a_plain_def(name):
    cls = getattr(trevia, name)
    namespace = {**vars(trevia), **vars(cls)}
    exec(f"def __init__({SIGNATURES[name]}): pass", namespace)
    plain = namespace["__init__"]
    init = cls.__init__
    assert inspect.signature(init) == inspect.signature(plain)
    assert init.__defaults__ == plain.__defaults__
    assert init.__kwdefaults__ == plain.__kwdefaults__
    assert init.__annotations__ == plain.__annotations__
    assert "return" not in init.__annotations__
    assert init.__qualname__ == f"{name}.__init__"


@pytest.mark.parametrize("qualname", list(ENUMS))
def test_enumeration(qualname):
    outer, inner = qualname.split(".")
    e = getattr(getattr(trevia, outer), inner)
    members = [tuple(item.split("=")) for item in ENUMS[qualname].split()]
    assert [(m.name, str(m.value)) for m in e] == members
    assert e.__bases__ == (enum.Enum,) and e.__qualname__ == qualname
    assert e.__module__ == "korvel.external.trevia.object"
    assert e.__annotations__ == {name: f"'{qualname}'" for name, _ in members}
    first = next(iter(e))
    assert first != first.value and bool(first) and str(first) == f"{inner}.{first.name}"
    assert e(first.value) is first
    with pytest.raises(ValueError):
        e(-1)


def test_enumerations_are_distinct_types():
    assert trevia.LineSupport.CDef is not trevia.PointLoad.CDef
    assert trevia.HingeOnBeam.Freedom.FREE != trevia.HingeOnPlane.Freedom.FREE
    assert trevia.NonLinearFunction.Support.RIGID.value == 0 and trevia.LineSupport.Freedom.RIGID.value == 1
    assert trevia.LibraryCrossSection.Section(1002) is trevia.LibraryCrossSection.Section.MINUS_L
    for missing in (8, 10, 100, 1001):
        with pytest.raises(ValueError):
            trevia.LibraryCrossSection.Section(missing)


def test_computed_defaults_are_the_members_themselves():
    f = trevia.HingeOnBeam.Freedom.FREE
    assert trevia.HingeOnBeam.__init__.__defaults__ == (f,) * 6 + (0,) * 6
    assert all(type(d) is int for d in trevia.HingeOnBeam.__init__.__defaults__[6:])
    free = trevia.FreeLoad
    line_defaults = trevia.FreeLineLoad.__init__.__defaults__
    assert line_defaults[0] is trevia.FreeLineLoad.Distribution.TRAPEZOIDAL
    assert line_defaults[1:] == (free.Validity.ALL, free.Type.FORCE, free.Select.AUTO, free.CSys.GLOBAL,
                                 free.Location.LENGTH)
    assert all(a is b for a, b in zip(line_defaults[1:], (free.Validity.ALL, free.Type.FORCE, free.Select.AUTO,
                                                          free.CSys.GLOBAL, free.Location.LENGTH)))
    strip = trevia.IntegrationStrip
    assert strip.__init__.__defaults__ == (strip._EffectiveWidthGeometry.CONSTANT_SYMMETRIC,
                                           strip._EffectiveWidthDefinition.WIDTH)
    assert trevia.MeshSetup.__init__.__kwdefaults__ == {"average_1d": 1.0, "average_2d": 1.0, "division_2d_1d": 50}
    assert trevia.PointSupport.__init__.__defaults__ == (0.2, None)


@pytest.mark.parametrize("call", [
    lambda m: trevia.NumericalCrossSection(1, "n", m, 0.01),
    lambda m: trevia.GeneralCrossSectionElement("e", trevia.GeneralCrossSectionElement.Type.POLYGON, [], m),
    lambda m: trevia.Plane(1, "p", 0.2, m, None),
    lambda m: trevia.Concrete(1, "c", trevia.Concrete.ECPart.GENERAL, *[None] * 10),
    lambda m: trevia.ProjectData("name"),
    lambda m: trevia.HingeOnPlane(1, "h", None, fiy=None),
    lambda m: trevia.LineSupportSurface(1, "s", None, extent=None),
    lambda m: trevia.PointSupport(1, "s", None, None, (), (), ),
])
def test_calls_that_do_not_fit_the_signature(call):
    with pytest.raises(TypeError):
        call(trevia.Material(1, "m"))


@pytest.mark.parametrize("cls", [trevia.TreviaObject, trevia.CrossSection, trevia.ComposedCrossSection,
                                 trevia.LineSupport, trevia.LoadCase, trevia.FreeLoad])
def test_abstract_classes_cannot_be_created(cls):
    args = [None] * (len(inspect.signature(cls.__init__).parameters) - 1)
    with pytest.raises(TypeError, match="abstract"):
        cls(*args)


def test_abstract_members():
    assert trevia.TreviaObject.__abstractmethods__ == {"_serialize_properties"}
    assert trevia.LineSupport.__abstractmethods__ == {"__init__", "_serialize_properties"}
    assert trevia.LoadCase.__abstractmethods__ == {"__init__", "_serialize_properties", "load_type", "direction",
                                                   "specification", "duration", "master", "primary_effect"}
    assert not getattr(trevia.LoadCase.load_group.fget, "__isabstractmethod__", False)


def test_properties_are_read_only_and_annotated():
    properties = [(cls, name, p) for cls in map(lambda n: getattr(trevia, n), trevia.__all__)
                  for name, p in vars(cls).items() if isinstance(p, property)]
    assert len(properties) == 101
    for cls, name, p in properties:
        assert p.fset is None and p.fdel is None
        assert list(inspect.signature(p.fget).parameters) == ["self"]
        assert list(p.fget.__annotations__) == ["return"], (cls, name)
        assert p.fget.__qualname__ == f"{cls.__name__}.{name}"
    annotations = {
        (trevia.NonLinearFunction, "impulse"): "List[Tuple[float, float]]",
        (trevia.HingeOnPlane, "plane"): "'Plane'",
        (trevia.LineSupportSurface, "plane"): "Plane",
        (trevia.LineSupportLine, "spring_type"): "LineSupport.Type",
        (trevia.PermanentLoadCase, "master"): "None",
        (trevia.LoadCase, "load_type"): "Union['LoadCase.PermanentLoadType', 'LoadCase.VariableLoadType']",
        (trevia.Concrete, "ec_part"): "'Concrete.ECPart'",
        (trevia.LineForceSurface, "origin"): "'LineForceSurface.Origin'",
        (trevia.HingeOnBeam, "stiffness"): "Tuple[float, float, float, float, float, float]",
    }
    for (cls, name), text in annotations.items():
        assert vars(cls)[name].fget.__annotations__ == {"return": text}


def test_serialisation_methods():
    for name in trevia.__all__:
        cls = getattr(trevia, name)
        if name in PLAIN_CLASSES:
            method = vars(cls)["_serialize"]
            assert "_serialize_properties" not in vars(cls)
            assert method.__annotations__ == {"return": "Dict[str, Any]" if name == "Material" else "dict"}
        elif "_serialize_properties" in vars(cls):
            assert vars(cls)["_serialize_properties"].__annotations__ == {"return": "dict"}
            assert vars(cls)["_serialize_properties"].__doc__ is None
        else:
            assert inspect.isabstract(cls)


def test_docstrings():
    assert trevia.Layer.__init__.__doc__ == (
        "\n        " + FACTORY_SENTENCE + "create_layer`\n        ")
    assert trevia.HingeOnBeam.__init__.__doc__ == "\n        " + FACTORY_SENTENCE + "create_hinge_on_beam`.\n        "
    assert trevia.NonLinearLoadCombination.__init__.__doc__ == (
        "\n        Do not use this __init__ directly, but create the object by\n"
        "         :meth:`~.trevia.Model.create_nonlinear_load_combination`\n        ")
    assert trevia.FreeLoad.__init__.__doc__ == (
        "\n        " + FACTORY_SENTENCE + "create_free_point_load`,\n"
        "         :meth:`~.trevia.Model.create_free_line_load` or :meth:`~.trevia.Model.create_free_surface_load`\n"
        "        ")
    assert trevia.Material.__init__.__doc__ == (
        " Reference to an existing material in the .esa template file in which the xml input file will be loaded.\n"
        "\n        :param object_id: ID of the existing material.\n        :param name: name of the existing material.\n"
        "        ")
    assert trevia.ProjectData.__init__.__doc__.startswith(" ::version(v13.1.0)\n\n        Basic project data.\n\n")
    assert trevia.SolverSetup.__init__.__doc__.startswith(" ::version(v13.1.0)\n\n        Solver setup.\n\n")
    assert trevia.MeshSetup.__init__.__doc__.endswith(
        "        :param division_2d_1d: Division for 2D-1D upgrade (default: 50).\n        ")
    assert trevia.CrossSection.__doc__ == " Abstract base class of all cross sections. "
    assert trevia.FreeLoad.__doc__ == " Abstract base class of all free loads. "
    assert trevia.Node.__doc__ is None
    assert trevia.TreviaObject.object_id.__doc__ == " ID of the object in TREVIA. "
    assert trevia.TreviaObject.name.__doc__ == " Name of the object in TREVIA. "
    assert trevia.HingeOnBeam.freedom.__doc__ == trevia.HingeOnBeam.stiffness.__doc__ == " ux, uy, uz, fix, fiy, fiz "
    assert trevia.Beam.ez.__doc__ is None


def test_enumeration_docstrings():
    def doc(q):
        return getattr(getattr(trevia, q.split(".")[0]), q.split(".")[1]).__doc__

    documented = [q for q in ENUMS if doc(q) != UNDOCUMENTED_ENUM_DOC]
    assert len(documented) == 33
    assert trevia.LineLoad.CDef.__doc__ == (
        "\n        - **ABSOLUTE** - absolute, where the coordinate must lie between 0 and the length of the beam"
        "\n        - **RELATIVE** - relative, where the coordinate must lie between 0 and 1\n        ")
    assert trevia.LineForceSurface.Origin.__doc__ == (
        "\n        - **FROM_START** - position is measured from the beginning of the plane edge"
        "\n        - **FROM_END** - position is measured from the end of the plane edge\n        ")
    assert trevia.HingeOnBeam.Freedom.__doc__ == trevia.HingeOnPlane.Freedom.__doc__
    for q in documented:
        e = getattr(getattr(trevia, q.split(".")[0]), q.split(".")[1])
        lines = e.__doc__.split("\n")
        assert lines[0] == "" and lines[-1] == " " * 8
        assert [line.split("**")[1] for line in lines if line.startswith("        - **")] == [m.name for m in e]
